#include "nn/ops/resample/resize_nearest.h"

#include "imgcore/numeric.h"
#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_ResizeNearestNeighborLayer::outputOf(const LayerView& op, Dims& output) const {
  const Dims& in = op.input().dims;
  int64_t height = outputHeight;
  int64_t width = outputWidth;
  if (height == 0 && width == 0) {
    const bool divisors = heightDivisor != 0.0F || widthDivisor != 0.0F;
    const float byHeight = divisors ? heightDivisor : heightRatio;
    const float byWidth = divisors ? widthDivisor : widthRatio;
    if (byHeight == 0.0F || byWidth == 0.0F) return Result::kBadArgument;  // no scale to divide by
    height = saturateCast<int32_t>(static_cast<float>(in.h) / byHeight);
    width = saturateCast<int32_t>(static_cast<float>(in.w) / byWidth);
  }
  // The sizes are stored words, and callers size their buffers by them: a size that no tensor
  // holds is refused, not handed on.
  return setCheckedNchw(output, in.n, in.c, height, width);
}

Result QenN_ResizeNearestNeighborLayer::inferShape(const LayerView& op) {
  Dims& out = op.output().dims;
  QENN_TRY(outputOf(op, out));
  if (mode == 0 || mode == kAlignCorners) {
    heightRatio = ratio(op.input().dims.h, out.h);
    widthRatio = ratio(op.input().dims.w, out.w);
  }
  return Result::kOk;
}

Result QenN_ResizeNearestNeighborLayer::checkStoredShape(const LayerView& op) const {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  // The output's depth is left as it is, so the check starts from it as well.
  Dims output = op.output().dims;
  return outputOf(op, output);
}

}  // namespace zephyl::nn
