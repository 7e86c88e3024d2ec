#include "nn/ops/shape/reshape.h"

namespace zephyl::nn {

namespace {

Result bindInOrder(OclStep& kernel, const LayerView& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.elements() != out.elements()) return Result::kBadArgument;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<16>({in.w, in.h, in.d, in.c, in.n, from.row, from.slice,  //
                  out.w, out.h, out.d, out.c, out.n, to.row, to.slice})
      .over(op.output());
}

}  // namespace

Result QenN_ReshapeOclEnv::prepare(const Op<Layer>& op) { return bindInOrder(kernel, op); }

Result QenN_FlattenOclEnv::prepare(const Op<Layer>& op) { return bindInOrder(kernel, op); }

}  // namespace zephyl::nn
