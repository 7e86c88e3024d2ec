#include "nn/ops/elementwise/arithmetic.h"

namespace zephyl::nn {

Result QenN_Ternary54Layer::inferShape(const LayerView& op) const {
  Dims& out = op.output().dims;
  const Dims& third = op.input(2).dims;
  const int divisor = third.c + (extraChannel != 0 ? 1 : 0);
  out.n = batch;
  out.h = third.h;
  out.w = third.w;
  out.c = divisor != 0 ? channelsTimes / divisor : 0;
  return Result::kOk;
}

Result QenN_Binary103Layer::inferShape(const LayerView& op) const {
  Dims& out = op.output().dims;
  out.n = op.input(1).dims.n;
  out.c = op.input(0).dims.c;
  out.h = height;
  out.w = width;
  return Result::kOk;
}

Result QenN_BinaryParamC113Layer::inferShape(const LayerView& op) const {
  Dims& out = op.output().dims;
  const Dims& in = op.input().dims;
  out.n = in.n;
  out.h = in.h;
  out.w = in.w;
  out.c = channels;
  return Result::kOk;
}

}  // namespace zephyl::nn
