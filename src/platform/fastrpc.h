// FastRPC shared buffers: memory that the processor, the GPU and the DSP can all reach through a
// file descriptor. On Linux a buffer is a mapped anonymous file.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
void* rpcmem_alloc(int heap, uint32_t flags, int size);  // null on failure
void rpcmem_free(void* buffer);
int rpcmem_to_fd(void* buffer);  // -1 for anything but a live buffer

// Tells the DSP of a caller's buffer; descriptor -1 takes the registration back.
void remote_register_buf(void* buffer, int size, int descriptor);
}

namespace zephyl {

inline constexpr int kRpcSystemHeap = 25;
inline constexpr uint32_t kRpcCached = 1;

struct RpcmemFree {
  void operator()(void* buffer) const { rpcmem_free(buffer); }
};
using SharedBuffer = std::unique_ptr<uint8_t[], RpcmemFree>;

// A cached buffer from the system heap; null on failure.
inline SharedBuffer allocateSharedBuffer(int64_t size) {
  if (size <= 0 || size > INT32_MAX) return nullptr;
  return SharedBuffer(
      static_cast<uint8_t*>(rpcmem_alloc(kRpcSystemHeap, kRpcCached, static_cast<int>(size))));
}

}  // namespace zephyl
