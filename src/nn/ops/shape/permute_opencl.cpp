/*
 * Binds the OpenCL kernel with the order that movement() settles rather than the stored one, so
 * axes left out by a short orderLength are already filled in, and a bad order returns before any
 * binding.
 */
#include "nn/ops/shape/permute.h"

namespace zephyl::nn {

Result QenN_PermuteOclEnv::prepare(const Op<Layer>& op) {
  AxisOrder order;
  QENN_TRY(op.layer.movement(op, order));
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<16>({in.d, in.c, from.row, from.slice, out.d, out.c, to.row, to.slice,  //
                  order[0], order[1], order[2], order[3], 0, toInt(op.layer.orderLength)})
      .over(op.output());
}

}  // namespace zephyl::nn
