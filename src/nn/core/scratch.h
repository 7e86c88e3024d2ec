// Scratch memory of CPU operators: the area that the net's plan gave them in the workspace, or the
// heap. Every block is 16-byte aligned. Nothing here prints or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nn/core/net.h"

namespace zephyl::nn {

inline constexpr size_t kScratchAlignment = 16;

// An image stores scratch offsets relative to the CPU memory context's pool; init makes them
// relative to the workspace. cpu_env.h does so for a field named `scratch`.
void rebaseScratch(QenN_Net& net, WorkspaceOffset& offset);

// `bytes` bytes of the workspace from `offset` on, rounded up to 16. Null when no area was planned
// or the block would pass the workspace's end: the operator then answers kNoMemory.
void* workspaceScratch(const QenN_Net& net, WorkspaceOffset offset, size_t bytes);

// A heap block, or null. Freeing null does nothing.
void* mf_QenN_FastMalloc_Align16Byte(uint64_t size);
void mf_QenN_FastFree_Align16Byte(void* block);

// A block at `*base` rounded up to 16, charged to `*remaining` with size + 16 bytes; null when the
// area is too small. `*base` never advances: for a second block pass base + first size + 16.
// With no area at all (count and base both 0) the block comes from the heap.
void* mf_QenN_WorkspaceMalloc(uint64_t size, int32_t* remaining, const uint64_t* base);

// `base` is the value that the block was taken with. Only a heap block is really given back.
void mf_QenN_WorkspaceFree(void* block, uint64_t base);

// The scratch of one forward call; gives a heap block back when it goes.
class Scratch {
 public:
  static Scratch onHeap(size_t bytes) {
    Scratch scratch;
    scratch.data_ = mf_QenN_FastMalloc_Align16Byte(bytes);
    scratch.owned_.reset(scratch.data_);
    return scratch;
  }

  // Images of build `plannedFromBuild` or later have planned the area; older ones use the heap.
  static Scratch take(const QenN_Net& net, WorkspaceOffset offset, size_t bytes,
                      uint32_t plannedFromBuild) {
    if (net.version.build < plannedFromBuild) return onHeap(bytes);
    Scratch scratch;
    scratch.data_ = workspaceScratch(net, offset, bytes);
    return scratch;
  }

  explicit operator bool() const { return data_ != nullptr; }

  template <class T>
  T* as() const {
    return static_cast<T*>(data_);
  }

 private:
  struct Free {
    void operator()(void* block) const { mf_QenN_FastFree_Align16Byte(block); }
  };

  void* data_ = nullptr;
  std::unique_ptr<void, Free> owned_;
};

}  // namespace zephyl::nn
