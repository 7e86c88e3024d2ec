#include "nn/ops/shape/concat.h"

namespace zephyl::nn {

Result QenN_ConcatLayer::inferShape(const LayerView& op) const {
  const bool alone = op.inputs.size() == 1;
  const bool appendsParam = alone || hasConstant == 1;
  if (axis < 0 || axis >= Dims::kCount || (appendsParam && op.params.empty())) {
    return Result::kBadArgument;
  }

  Dims dims = op.input().dims;
  // A lone input is joined along the stored axis of that number, with a depth or without.
  const auto joinedAxis = [&] { return !alone && dims.d != 1 ? Dims::storedAxis(axis) : axis; };
  const int inputAxis = joinedAxis();
  for (int i = 1; i < op.inputs.size(); ++i) dims[inputAxis] += op.input(i).dims[inputAxis];
  if (appendsParam) {
    const int paramAxis = joinedAxis();
    dims[paramAxis] += op.params[0].dims[paramAxis];
  }
  op.output().dims = dims;
  return Result::kOk;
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
