#include "nn/ops/resample/resize_nearest.h"

#include "imgcore/numeric.h"

namespace zephyl::nn {

Result QenN_ResizeNearestNeighborLayer::inferShape(const LayerView& op) {
  const Dims& in = op.input().dims;
  Dims& out = op.output().dims;
  int32_t height = outputHeight;
  int32_t width = outputWidth;
  if (height == 0 && width == 0) {
    const bool divisors = heightDivisor != 0.0F || widthDivisor != 0.0F;
    const float byHeight = divisors ? heightDivisor : heightRatio;
    const float byWidth = divisors ? widthDivisor : widthRatio;
    if (byHeight == 0.0F || byWidth == 0.0F) return Result::kBadArgument;  // no scale to divide by
    height = saturateCast<int32_t>(static_cast<float>(in.h) / byHeight);
    width = saturateCast<int32_t>(static_cast<float>(in.w) / byWidth);
  }
  out.n = in.n;
  out.c = in.c;
  out.h = height;
  out.w = width;
  if (mode == 0 || mode == kAlignCorners) {
    heightRatio = ratio(in.h, height);
    widthRatio = ratio(in.w, width);
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
