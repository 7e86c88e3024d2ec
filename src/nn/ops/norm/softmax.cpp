/*
 * Shape inference checks the softmax axis, counts the elements before and after it and passes the
 * input's shape on; a separate step fills the table of 8-bit weights.
 */
#include "nn/ops/norm/softmax.h"

#include <cmath>

namespace zephyl::nn {

Result QenN_SoftmaxLayer::inferShape(const LayerView& op) {
  const Dims& dims = op.input().dims;
  const bool deep = dims.d != 1;
  if (axis < (deep ? Dims::kC : Dims::kN) || axis > (deep ? Dims::kD : Dims::kW)) {
    return Result::kUnsupported;
  }

  innerCount = outerCount = 1;
  int32_t* count = &outerCount;
  for (int position = 0; position < Dims::kCount; ++position) {
    // The axis itself is not counted: 2x3x4x5 with the channels as axis gives outerCount 2 and
    // innerCount 20.
    if (Dims::storedAxis(position) == axis) {
      count = &innerCount;
    } else {
      *count *= dims[Dims::storedAxis(position)];
    }
  }
  return deep ? copyDims(op) : copyNchw(op);
}

void QenN_SoftmaxLayer::fillExponentials(float inputScale) {
  constexpr double kUnity = 1 << 15;
  for (size_t d = 0; d < exponentials.size(); ++d) {
    // Entry 0 is 32768, which still fits 16 bits; with scale 0.1, entry 10 is round(32768 * e^-1)
    // = 12055.
    exponentials[d] = static_cast<uint16_t>(
        std::lround(kUnity * std::exp(-static_cast<double>(d) * static_cast<double>(inputScale))));
  }
}

}  // namespace zephyl::nn
