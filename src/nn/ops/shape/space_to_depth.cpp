#include "nn/ops/shape/space_to_depth.h"

#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_SpaceToDepthLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  if (selector != 0 || block < 1 || in.h % block != 0 || in.w % block != 0) {
    return Result::kBadArgument;
  }
  // The output has one slice: further ones would be silently left out.
  if (in.d != 1) return Result::kBadArgument;
  return setCheckedNchw(op.output().dims, in.n, square<int64_t>(block) * in.c, in.h / block,
                        in.w / block);
}

}  // namespace zephyl::nn
