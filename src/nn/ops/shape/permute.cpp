/*
 * Infers the permuted dims and settles which axis order the forwards follow. Shape inference uses
 * the whole stored order, while movement() honours orderLength and then checks its result against
 * the output's actual dims, so the two can disagree and the forward then fails.
 */
#include "nn/ops/shape/permute.h"

#include <algorithm>

namespace zephyl::nn {
namespace {

constexpr AxisOrder kUnmoved = {0, 1, 2, 3};

Dims permuted(const Dims& dims, const AxisOrder& order) {
  return {dims[order[0]], dims[order[1]], dims[order[2]], dims[order[3]], dims.d};
}

std::array<int32_t, 4> denseStrides(const Dims& dims) {
  return {dims.c * dims.h * dims.w, dims.h * dims.w, dims.w, 1};
}

bool isOrder(const AxisOrder& order) {
  return std::is_permutation(order.begin(), order.end(), kUnmoved.begin());
}

}  // namespace

Result QenN_PermuteLayer::inferShape(const LayerView& op) {
  if (!isOrder(order)) return Result::kBadArgument;
  Dims& output = op.output().dims;
  output.setNchw(permuted(op.input().dims, order));
  inputStrides = denseStrides(op.input().dims);
  outputStrides = denseStrides(output);
  elementCount = output.n * outputStrides[0];
  return Result::kOk;
}

Result QenN_PermuteLayer::movement(const LayerView& op, AxisOrder& moved) const {
  moved = kUnmoved;
  // The forward reads the stored order, which no shape rule may have seen.
  if (!isOrder(order)) return Result::kBadArgument;
  if (orderLength >= 1 && orderLength <= order.size()) {
    if (order[0] != Dims::kN) {
      return QENN_FAIL(Result::kUnsupported, "Error: Permute with N not supported.");
    }
    moved = order;
    // The axes left out follow in ascending order: {0, 2, 3, 1} with length 2 keeps 0, 2 and sorts
    // 3, 1 into {0, 2, 1, 3}.
    std::sort(moved.begin() + orderLength, moved.end());
  }
  return permuted(op.input().dims, moved) == op.output().dims ? Result::kOk : Result::kBadArgument;
}

}  // namespace zephyl::nn
