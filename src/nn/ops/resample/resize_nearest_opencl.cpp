/*
 * Creates the OpenCL nearest-neighbour kernel after checking the stored shape, then binds its
 * memory, pitches, flags, source size and ratios.
 */
#include "nn/ops/resample/resize_nearest.h"

namespace zephyl::nn {

Result QenN_ResizeNearestNeighborOclEnv::createKernels(const Op<Layer>& op) {
  QENN_TRY(op.layer.checkStoredShape(op));
  return kernel.create(kKernel, op.output().dataType);
}

Result QenN_ResizeNearestNeighborOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // Depth has to match because ratios are passed for width and height alone.
  if (in.n != out.n || in.c != out.c || in.d != out.d) return Result::kBadArgument;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  const auto flag = static_cast<int32_t>(op.layer.secondFlag);
  const auto mode = static_cast<int32_t>(op.layer.mode);
  // The ratios are computed from the current dims, not read from the layer's stored ratio fields,
  // and go in width first.
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<8>({from.row, from.slice, to.row, to.slice, flag, mode, in.w, in.h})
      .floats<2>({op.layer.ratio(in.w, out.w), op.layer.ratio(in.h, out.h)})
      .over(op.output());
}

}  // namespace zephyl::nn
