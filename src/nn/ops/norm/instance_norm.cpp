#include "nn/ops/norm/instance_norm.h"

namespace zephyl::nn {

Result QenN_GroupNormLayer::inferShape(const LayerView& op) const {
  // A G that does not divide C would mix channels of two groups, and 0 would divide by zero.
  const int32_t channels = op.input().dims.c;
  if (groups == 0 || static_cast<int64_t>(channels) % groups != 0) return Result::kBadArgument;
  return copyDims(op);
}

}  // namespace zephyl::nn
