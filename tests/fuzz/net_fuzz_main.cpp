// The libFuzzer entry points of the stored-net fuzzer.
#include <cstdlib>

#include "fuzz/net_fuzz.h"
#include "fuzz/sanitizer_options.h"

extern "C" {
size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

int LLVMFuzzerInitialize(int*, char***) {
  // ZEPHYL_FUZZ_GPU_SHARE=N forwards one GPU net in N. A GPU forward costs several CPU ones, and
  // forwarding every GPU net halves the search's rate; one in eight keeps it near the rate of
  // creating them alone, while the pairs of the corpus are forwarded always.
  constexpr unsigned kGpuShare = 8;
  const char* share = std::getenv("ZEPHYL_FUZZ_GPU_SHARE");
  zephyl::fuzz::setUpNets(share != nullptr ? static_cast<unsigned>(std::atoi(share)) : kGpuShare);
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zephyl::fuzz::playNet(data, size);
  return 0;
}

// Mostly whole words where the records lie; now and then libFuzzer's own byte changes.
size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  const size_t changed = zephyl::fuzz::mutateNet(data, size, maxSize, seed);
  return changed != 0 ? changed : LLVMFuzzerMutate(data, size, maxSize);
}
}
