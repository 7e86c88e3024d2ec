// The libFuzzer entry points of the CPU CNN model fuzzer.
#include "fuzz/reader_fuzz.h"
#include "fuzz/sanitizer_options.h"

extern "C" {
int LLVMFuzzerInitialize(int*, char***) {
  zephyl::fuzz::setUpReaders();
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zephyl::fuzz::playCpuCnn(data, size);
  return 0;
}
}
