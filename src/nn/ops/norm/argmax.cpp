/*
 * Sets the output dims of the arg layers and of the matrix inverse from the input's dims alone.
 */
#include "nn/ops/norm/argmax.h"

#include <cstdio>

#include "nn/ops/norm/inverse.h"

namespace zephyl::nn {

// A mode outside the three, such as the 0 a layer starts with, is refused before the output's dims
// are touched.
Result inferArgShape(const LayerView& op, ArgAxis mode) {
  const Dims& in = op.input().dims;
  switch (mode) {
    case ArgAxis::kChannels:
      op.output().dims = {in.n, 1, in.h, in.w, in.d};
      return Result::kOk;
    case ArgAxis::kWidth:
      op.output().dims = {in.n, in.c, in.h, 1, in.d};
      return Result::kOk;
    case ArgAxis::kVolume:
      op.output().dims = {in.n, in.c, 1, 3, 1};
      return Result::kOk;
    default:
      return Result::kBadArgument;
  }
}

Result QenN_InverseLayer::inferShape(const LayerView& op) {
  const Dims& in = op.input().dims;
  if (in.h != in.w) {
    std::printf("Wrong dimSize in Inverse op. width[%d] & height[%d] must same.\n", in.w, in.h);
    return Result::kBadArgument;
  }
  op.output().dims.setNchw(in);
  return Result::kOk;
}

}  // namespace zephyl::nn
