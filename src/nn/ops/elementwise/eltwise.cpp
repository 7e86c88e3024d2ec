/*
 * Sizes the output as the largest extent of the inputs along each axis, and stores it only once
 * the batch, depth and plane rules have passed.
 */
#include "nn/ops/elementwise/eltwise.h"

#include <algorithm>

namespace zephyl::nn {

Result QenN_EltwiseLayer::inferShape(const LayerView& op) const {
  const Dims& first = op.input().dims;
  Dims largest = first;
  bool anyOnePixel = false;
  bool samePlanes = true;
  for (const QenN_Tensor& input : op.inputs) {
    for (int axis = 0; axis < Dims::kCount; ++axis) {
      largest[axis] = std::max(largest[axis], input.dims[axis]);
    }
    anyOnePixel |= isOnePixel(input.dims);
    samePlanes &= input.dims.h == first.h && input.dims.w == first.w;
  }
  // Only later inputs may be smaller in batch or depth: depths 4 and 2 pass, 2 and 4 fail.
  if (first.n != largest.n || first.d != largest.d) return Result::kShapeMismatch;

  // Code 5, which only Vulkan takes, has the sum's rule. The OpEnvs judge all other sizes.
  const bool needsSamePlanes = operation == EltwiseOperation::kSum || toInt(operation) == 5;
  // A single 1 x 1 input lifts this rule for all the inputs.
  if (needsSamePlanes && !anyOnePixel && !samePlanes) return Result::kShapeMismatch;

  op.output().dims = largest;
  return Result::kOk;
}

}  // namespace zephyl::nn
