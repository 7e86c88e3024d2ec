/*
 * Computes a matrix product as independent dot products, tiled into small register blocks.
 * denseProduct takes the rows in pairs, productRows splits the outputs into fours, and
 * productBlock does the arithmetic; leftovers go through the same template with a size of 1.
 */
#include "nn/ops/dense/dense_product.h"

#include <cmath>

#include "imgcore/simd.h"

namespace zephyl::nn {
namespace {

// Two rows by four outputs keep eight sums, six loads and a spare in the 16 registers of AVX2.
constexpr int kBlockRows = 2;
constexpr int kBlockOutputs = 4;

template <int Rows, int Outputs>
void productBlock(const DenseProduct& p, int row, int output) {
  const hn::ScalableTag<float> d;
  constexpr int kStep = kLanes<float>;
  using Vector = hn::Vec<decltype(d)>;
  Vector sums[Rows][Outputs];
  for (auto& line : sums) {
    for (Vector& sum : line) sum = hn::Zero(d);
  }
  const float* x[Rows];
  const float* w[Outputs];
  for (int r = 0; r < Rows; ++r) x[r] = p.rows + (row + r) * p.rowPitch;
  for (int j = 0; j < Outputs; ++j) w[j] = p.weights + (output + j) * p.weightPitch;

  int k = 0;
  // Stops before a partial vector, so no load passes the end of a run: with 4 lanes and a length
  // of 10, k ends at 8 and elements 8 and 9 go to the scalar tail.
  for (; k + kStep <= p.length; k += kStep) {
    Vector inputs[Rows];
    for (int r = 0; r < Rows; ++r) inputs[r] = hn::LoadU(d, x[r] + k);
    for (int j = 0; j < Outputs; ++j) {
      const Vector weight = hn::LoadU(d, w[j] + k);
      for (int r = 0; r < Rows; ++r) sums[r][j] = hn::MulAdd(inputs[r], weight, sums[r][j]);
    }
  }
  for (int r = 0; r < Rows; ++r) {
    for (int j = 0; j < Outputs; ++j) {
      // Each result has its own accumulator, so block size does not alter its rounding. A length
      // of 0 yields the bias, or 0 without one.
      float total = hn::GetLane(hn::SumOfLanes(d, sums[r][j]));
      for (int tail = k; tail < p.length; ++tail) total = std::fma(x[r][tail], w[j][tail], total);
      if (p.bias != nullptr) total += p.bias[output + j];
      p.out[(row + r) * p.outPitch + output + j] = total;
    }
  }
}

template <int Rows>
void productRows(const DenseProduct& p, int row) {
  int output = 0;
  for (; output + kBlockOutputs <= p.outputs; output += kBlockOutputs) {
    productBlock<Rows, kBlockOutputs>(p, row, output);
  }
  // With 10 outputs, blocks start at 0 and 4, then 8 and 9 run singly.
  for (; output < p.outputs; ++output) productBlock<Rows, 1>(p, row, output);
}

}  // namespace

void denseProduct(const DenseProduct& product) {
  int row = 0;
  for (; row + kBlockRows <= product.count; row += kBlockRows) {
    productRows<kBlockRows>(product, row);
  }
  for (; row < product.count; ++row) productRows<1>(product, row);
}

}  // namespace zephyl::nn
