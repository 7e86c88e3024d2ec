#include "nn/ops/shape/space_to_depth.h"

namespace zephyl::nn {

Result QenN_SpaceToDepthLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  if (selector != 0 || block < 1 || in.h % block != 0 || in.w % block != 0) {
    return Result::kBadArgument;
  }
  Dims& out = op.output().dims;
  out.n = in.n;
  out.c = block * block * in.c;
  out.h = in.h / block;
  out.w = in.w / block;
  return Result::kOk;
}

}  // namespace zephyl::nn
