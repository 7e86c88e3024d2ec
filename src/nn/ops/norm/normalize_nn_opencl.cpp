/*
 * Binds both tensors, the input's depth and channels, both pitches, p and eps to the kernel, then
 * runs it over the output's extent.
 */
#include "nn/ops/norm/normalize_nn.h"

namespace zephyl::nn {

Result QenN_NormalizeNNOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<8>({in.d, in.c, from.row, from.slice, to.row, to.slice})
      .floats<2>({op.layer.p, op.layer.eps})
      .over(op.output());
}

}  // namespace zephyl::nn
