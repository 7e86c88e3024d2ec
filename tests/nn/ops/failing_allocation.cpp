#include "nn/ops/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int allocationsToFailure = 0;
}  // namespace

namespace zephyl::nn::test {

int failNthAllocation(int n) {
  const int left = allocationsToFailure;
  allocationsToFailure = n;
  return left;
}

}  // namespace zephyl::nn::test

namespace {

// Null for the armed allocation or when memory runs out.
void* allocate(std::size_t size) noexcept {
  if (allocationsToFailure > 0 && --allocationsToFailure == 0) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

// Every unaligned form, so that what one of them allocates any other may release (the aligned
// forms stay the library's, and pair with each other).
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t& /*tag*/) noexcept { std::free(memory); }
