/*
 * Derives the output's dims and refuses channel counts that don't split into whole blocks.
 */
#include "nn/ops/shape/depth_to_space.h"

#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_DepthToSpaceLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  // The block is tested first because a block of 0 would make the remainder divide by zero.
  if (selector > 1 || block < 1 || in.c % square<int64_t>(block) != 0) return Result::kBadArgument;
  if (in.d != 1) return Result::kBadArgument;  // no back end would move the further slices
  return setCheckedNchw(op.output().dims, in.n, in.c / square<int64_t>(block),
                        int64_t{in.h} * block, int64_t{in.w} * block);
}

}  // namespace zephyl::nn
