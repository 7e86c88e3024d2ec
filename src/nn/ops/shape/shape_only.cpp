#include "nn/ops/shape/shape_only.h"

#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

// Sizes from stored words, and products of them, are held to what a tensor can be: a size below
// one, or one past the int32 range, leaves the output as it was.
Result setOutput(const LayerView& op, int64_t n, int64_t c, int64_t h, int64_t w) {
  return setCheckedNchw(op.output().dims, n, c, h, w);
}

}  // namespace

Result QenN_ShapeFromParams32Layer::inferShape(const LayerView& op) const {
  return setOutput(op, nchw[0], nchw[1], nchw[2], nchw[3]);
}

Result QenN_SetWidth82Layer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  return setOutput(op, in.n, in.c, in.h, width);
}

Result QenN_SetHw84Layer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  return setOutput(op, in.n, in.c, height, width);
}

Result QenN_BatchToSpaceLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  if (block < 1 || in.n % square<int64_t>(block) != 0) return Result::kBadArgument;
  return setOutput(op, in.n / block / block, in.c, int64_t{in.h} * block, int64_t{in.w} * block);
}

Result QenN_SpaceToBatchLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  if (block < 1 || in.h % block != 0 || in.w % block != 0) return Result::kBadArgument;
  return setOutput(op, saturatingProduct(in.n, square<int64_t>(block)), in.c, in.h / block,
                   in.w / block);
}

Result QenN_DualOutput114Layer::inferShape(const LayerView& op) const {
  if (axis != Dims::kC) return Result::kBadArgument;
  for (QenN_Tensor& output : op.outputs) {
    output.dims = op.input().dims;
    output.dims.c = 1;
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
