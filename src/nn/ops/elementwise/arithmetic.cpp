#include "nn/ops/elementwise/arithmetic.h"

#include "imgcore/numeric.h"

namespace zephyl::nn {

Result QenN_Ternary54Layer::inferShape(const LayerView& op) const {
  Dims& out = op.output().dims;
  const Dims& third = op.input(2).dims;
  const int divisor = third.c + (extraChannel != 0 ? 1 : 0);
  out.n = batch;
  out.h = third.h;
  out.w = third.w;
  // Both are stored or shaped words: no divisor gives 0 channels, and the lowest count over -1
  // wraps rather than trapping.
  out.c = safeDivide(channelsTimes, divisor);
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
