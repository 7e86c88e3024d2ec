#include "nn/ops/shape/concat.h"

#include <array>
#include <cstdint>

#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_ConcatLayer::inferShape(const LayerView& op) const {
  const bool alone = op.inputs.size() == 1;
  const bool appendsParam = alone || hasConstant == 1;
  if (axis < 0 || axis >= Dims::kCount || (appendsParam && op.params.empty())) {
    return Result::kBadArgument;
  }

  // The lengths in 64 bits: the parts' lengths may add up past an int.
  std::array<int64_t, Dims::kCount> dims{};
  for (int i = 0; i < Dims::kCount; ++i) dims[i] = op.input().dims[i];
  // A lone input is joined along the stored axis of that number, with a depth or without.
  const auto joinedAxis = [&] {
    return !alone && dims[Dims::kD] != 1 ? Dims::storedAxis(axis) : axis;
  };
  const int inputAxis = joinedAxis();
  for (int i = 1; i < op.inputs.size(); ++i) dims[inputAxis] += op.input(i).dims[inputAxis];
  if (appendsParam) {
    const int paramAxis = joinedAxis();
    dims[paramAxis] += op.params[0].dims[paramAxis];
  }
  return setCheckedDims(op.output().dims, dims[Dims::kN], dims[Dims::kC], dims[Dims::kH],
                        dims[Dims::kW], dims[Dims::kD]);
}

int32_t joinedLength(const LayerView& op, const QenN_Tensor* constant, int axis) {
  int32_t length = 0;
  bool agree = true;
  const auto add = [&](const QenN_Tensor& part) {
    agree &= agreesAcross(part.dims, op.output().dims, axis);
    length += part.dims[axis];
  };
  for (const QenN_Tensor& input : op.inputs) add(input);
  if (constant != nullptr) add(*constant);
  return agree ? length : -1;
}

}  // namespace zephyl::nn
