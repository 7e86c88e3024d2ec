#include "nn/ops/shape/reshape.h"

#include <algorithm>

#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_ReshapeLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  Dims& out = op.output().dims;
  // -1 marks a dim to infer; a target below it has no meaning.
  if (depth < kInferred || std::ranges::any_of(nchw, [](int32_t t) { return t < kInferred; })) {
    return Result::kBadArgument;
  }
  const int64_t total = in.elements();
  std::array<int64_t, 5> targets{};
  int64_t known = depth != kInferred ? depth : 1;
  for (int axis = 0; axis < 4; ++axis) {
    targets[axis] = nchw[axis] == 0 ? in[axis] : nchw[axis];
    if (nchw[axis] != kInferred) known = saturatingProduct(known, targets[axis]);
  }
  const int64_t inferred = known > 0 ? total / known : 0;
  for (int axis = 0; axis < 4; ++axis) {
    if (nchw[axis] == kInferred) targets[axis] = inferred;
  }
  targets[Dims::kD] = out.d;
  if (depth != 0) {
    const int64_t extra = depth == kInferred ? inferred : depth;
    if (isFiveDimensional(order)) {
      targets[Dims::kD] = extra;
    } else {
      targets[Dims::kC] = saturatingProduct(targets[Dims::kC], extra);
    }
  }
  // Another number of elements would leave part of the output unwritten, or read past the input.
  int64_t elements = 1;
  for (const int64_t target : targets) elements = saturatingProduct(elements, target);
  const bool fits = std::ranges::all_of(targets, [](int64_t t) { return t <= kLargestExtent; });
  if (!fits || elements != total) return Result::kBadArgument;
  for (int axis = 0; axis < Dims::kCount; ++axis) out[axis] = static_cast<int32_t>(targets[axis]);
  return Result::kOk;
}

// The depth stays as it is. An empty batch's sides may each be as large as an int32 holds, and
// their product then no channel count.
Result QenN_FlattenLayer::inferShape(const LayerView& op) {
  const Dims& in = op.input().dims;
  const int64_t channels = saturatingProduct(saturatingProduct(in.c, in.h), in.w);
  return setCheckedNchw(op.output().dims, in.n, channels, 1, 1);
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
