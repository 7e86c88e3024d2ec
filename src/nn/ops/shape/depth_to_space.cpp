#include "nn/ops/shape/depth_to_space.h"

namespace zephyl::nn {

Result QenN_DepthToSpaceLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  if (selector > 1 || block < 1 || in.c % square<int64_t>(block) != 0) return Result::kBadArgument;
  if (in.d != 1) return Result::kBadArgument;  // no back end would move the further slices
  op.output().dims.setNchw({in.n, in.c / block / block, in.h * block, in.w * block});
  return Result::kOk;
}

}  // namespace zephyl::nn
