/*
 * Turns a run of 32-bit sums into bytes with one shared requantizer.
 */
#include "nn/cpukernels/quantized.h"

#include <algorithm>

namespace zephyl::nn {

void requantizeRun(const int32_t* sums, int count, Requantizer requantizer, uint8_t* bytes) {
  std::transform(sums, sums + count, bytes, requantizer);
}

}  // namespace zephyl::nn
