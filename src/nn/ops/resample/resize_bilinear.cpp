#include "nn/ops/resample/resize_bilinear.h"

#include "imgcore/numeric.h"

namespace zephyl::nn {
namespace {

int32_t divided(int32_t length, float divisor, int32_t withoutDivisor) {
  if (divisor == 0.0F) return withoutDivisor;
  return saturateCast<int32_t>(static_cast<float>(length) / divisor);
}

}  // namespace

Result QenN_ResizeBilinearLayer::inferShape(const LayerView& op) const {
  const Dims& input = op.input().dims;
  Dims& output = op.output().dims;
  const int32_t depth = outputDepth != 0 ? outputDepth.get() : 1;
  if (op.inputs.size() == 2) {
    output.setNchw(op.input(1).dims);
    output.d = depth;
  } else if (outputHeight != 0 || outputWidth != 0) {
    output = {input.n, input.c, outputHeight, outputWidth, depth};
  } else {
    output = {input.n, input.c, divided(input.h, heightDivisor, 0),
              divided(input.w, widthDivisor, 0), divided(input.d, depthDivisor, 1)};
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
