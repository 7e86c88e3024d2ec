/*
 * Both classes refuse the orders and blocks they can't serve, then share one helper that fills the
 * kernel's arguments.
 */
#include "nn/ops/shape/depth_to_space.h"

namespace zephyl::nn {
namespace {

// The two classes differ in the first and the last two words.
Result bind(OclStep& kernel, const LayerView& op, int32_t channels, int32_t word6, int32_t word7) {
  const DevicePitches in = devicePitches(op.input());
  const DevicePitches out = devicePitches(op.output());
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<8>({channels, in.row, in.slice, op.output().dims.c, out.row, out.slice, word6, word7})
      .over(op.output());
}

}  // namespace

Result QenN_DepthToSpaceOclEnv::prepare(const Op<Layer>& op) {
  // The enum is unsigned, so this one comparison leaves just DCR and CRD.
  if (op.layer.order > DepthOrder::kCrd) return Result::kUnsupported;
  return bind(kernel, op, op.input().dims.c, toInt(op.layer.order), op.layer.block);
}

Result QenN_DepthToSpaceOclEnv2::prepare(const Op<Layer>& op) {
  if (op.layer.order != DepthOrder::kDcr || op.layer.block != 2) return Result::kUnsupported;
  // The first word is four times the input's channels, 48 for 12, and the block takes the place
  // where the other class sends its order.
  return bind(kernel, op, 4 * op.input().dims.c, op.layer.block, 0);
}

}  // namespace zephyl::nn
