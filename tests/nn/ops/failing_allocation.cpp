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

// The nothrow and array forms of the library reach these.
void* operator new(std::size_t size) {
  if (allocationsToFailure > 0 && --allocationsToFailure == 0) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
