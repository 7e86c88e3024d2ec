// The product that the inner product and the matrix product share: rows of one matrix against
// rows of another, each result a dot product of two contiguous runs of `length` floats.
#pragma once

#include <cstddef>

namespace zephyl::nn {

struct DenseProduct {
  const float* rows;  // `count` rows, `rowPitch` apart
  ptrdiff_t rowPitch;
  int count;
  const float* weights;  // `outputs` rows, `weightPitch` apart
  ptrdiff_t weightPitch;
  int outputs;
  int length;
  const float* bias;  // one for each output, or null for none
  float* out;         // result (r, j) at out[r * outPitch + j]
  ptrdiff_t outPitch;
};

// Sums in float, vector lanes first; the order does not depend on the block a result falls in.
void denseProduct(const DenseProduct& product);

}  // namespace zephyl::nn
