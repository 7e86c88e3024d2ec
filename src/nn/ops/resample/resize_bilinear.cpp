/*
 * Works out the output size of a bilinear resize. Shape inference and the check of stored sizes
 * both go through outputOf, so they cannot disagree.
 */
#include "nn/ops/resample/resize_bilinear.h"

#include "imgcore/numeric.h"
#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

// A zero divisor means that none is set. A length of 10 with divisor 0.5 gives 20.
int32_t divided(int32_t length, float divisor, int32_t withoutDivisor) {
  if (divisor == 0.0F) return withoutDivisor;
  return saturateCast<int32_t>(static_cast<float>(length) / divisor);
}

}  // namespace

Result QenN_ResizeBilinearLayer::outputOf(const LayerView& op, Dims& output) const {
  const Dims& input = op.input().dims;
  const int64_t depth = outputDepth != 0 ? outputDepth.get() : 1;
  // The sizes are stored words, and callers size their buffers by them: a size that no tensor
  // holds is refused, not handed on.
  if (op.inputs.size() == 2) {
    const Dims& reference = op.input(1).dims;
    // Depth comes from the layer's outputDepth even here, not from the reference tensor.
    return setCheckedDims(output, reference.n, reference.c, reference.h, reference.w, depth);
  }
  if (outputHeight != 0 || outputWidth != 0) {
    return setCheckedDims(output, input.n, input.c, outputHeight, outputWidth, depth);
  }
  return setCheckedDims(output, input.n, input.c, divided(input.h, heightDivisor, 0),
                        divided(input.w, widthDivisor, 0), divided(input.d, depthDivisor, 1));
}

Result QenN_ResizeBilinearLayer::inferShape(const LayerView& op) const {
  return outputOf(op, op.output().dims);
}

Result QenN_ResizeBilinearLayer::checkStoredShape(const LayerView& op) const {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  // A local result leaves the net's output dims untouched; the emptiness test comes first because
  // outputOf reads the input.
  Dims output;
  return outputOf(op, output);
}

}  // namespace zephyl::nn
