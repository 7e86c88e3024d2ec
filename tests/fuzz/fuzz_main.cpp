// The libFuzzer entry points of the exports' fuzzer.
#include "fuzz/exports_fuzz.h"
#include "fuzz/sanitizer_options.h"

extern "C" {
int LLVMFuzzerInitialize(int*, char***) {
  zephyl::fuzz::setUp();
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zephyl::fuzz::playInput(data, size);
  return 0;
}
}
