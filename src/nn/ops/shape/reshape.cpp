#include "nn/ops/shape/reshape.h"

namespace zephyl::nn {

Result QenN_ReshapeLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  Dims& out = op.output().dims;
  const int64_t total = in.elements();
  std::array<int64_t, 4> targets{};
  int64_t known = depth != kInferred ? depth : 1;
  for (int axis = 0; axis < 4; ++axis) {
    targets[axis] = nchw[axis] == 0 ? in[axis] : nchw[axis];
    if (nchw[axis] != kInferred) known *= targets[axis];
  }
  const int64_t inferred = known != 0 ? total / known : 0;
  Dims shaped = out;
  for (int axis = 0; axis < 4; ++axis) {
    shaped[axis] = static_cast<int32_t>(nchw[axis] == kInferred ? inferred : targets[axis]);
  }
  if (depth != 0) {
    const auto extra = static_cast<int32_t>(depth == kInferred ? inferred : depth);
    if (isFiveDimensional(order)) {
      shaped.d = extra;
    } else {
      shaped.c *= extra;
    }
  }
  // Another number of elements would leave part of the output unwritten, or read past the input.
  if (shaped.elements() != total) return Result::kBadArgument;
  out = shaped;
  return Result::kOk;
}

Result QenN_FlattenLayer::inferShape(const LayerView& op) {
  const Dims& in = op.input().dims;
  Dims& out = op.output().dims;
  out.n = in.n;
  out.c = in.c * in.h * in.w;
  out.h = 1;
  out.w = 1;
  return Result::kOk;
}

Result QenN_ShapeFromParamsLayer::inferShape(const LayerView& op) const {
  Dims& out = op.output().dims;
  for (int axis = 0; axis < 4; ++axis) out[axis] = nchw[axis];
  return Result::kOk;
}

Result QenN_Split2Layer::inferShape(const LayerView& op) const {
  if (axis < 0 || axis >= Dims::kCount) return Result::kBadArgument;
  for (int i = 0; i < 2; ++i) {
    Dims& out = op.output(i).dims;
    out = op.input().dims;
    out[axis] = size;
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
