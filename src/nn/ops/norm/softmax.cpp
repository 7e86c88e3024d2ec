#include "nn/ops/norm/softmax.h"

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
    if (Dims::storedAxis(position) == axis) {
      count = &innerCount;
    } else {
      *count *= dims[Dims::storedAxis(position)];
    }
  }
  return deep ? copyDims(op) : copyNchw(op);
}

}  // namespace zephyl::nn
