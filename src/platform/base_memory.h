// The base library's memory functions, and an owner for their blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

extern "C" {

// A thread-safe allocator whose blocks all lie inside the region. Null when the region is unusable.
void* MMemMgrCreate(void* region, int64_t size);

// Ends the manager and with it every block it has handed out; the region is the caller's again.
void MMemMgrDestroy(void* manager);

// An uninitialised, 64-byte aligned block from the manager, or from the heap when that is null.
// Null when memory is exhausted or the size is negative.
void* MMemAlloc(void* manager, int64_t size);
void MMemFree(void* manager, void* block);

void MMemSet(void* destination, uint8_t value, int64_t size);
void MMemCpy(void* destination, const void* source, int64_t size);
}

namespace zephyl {

// An uninitialised array from MMemAlloc. It converts to false when the allocation failed.
template <typename T>
class ManagedArray {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  ManagedArray() = default;
  ManagedArray(void* manager, size_t count)
      : block_(count > INT64_MAX / sizeof(T)
                   ? nullptr
                   : static_cast<T*>(MMemAlloc(manager, static_cast<int64_t>(count * sizeof(T)))),
               Free{manager}),
        count_(count) {}

  explicit operator bool() const { return block_ != nullptr; }
  T* data() const { return block_.get(); }
  size_t size() const { return block_ ? count_ : 0; }
  std::span<T> span() const { return {data(), size()}; }
  T& operator[](size_t index) const { return data()[index]; }

 private:
  struct Free {
    void* manager;
    void operator()(T* block) const { MMemFree(manager, block); }
  };
  std::unique_ptr<T, Free> block_{nullptr, Free{nullptr}};
  size_t count_ = 0;
};

}  // namespace zephyl
