/*
 * Two ways to set up an OpenCL launch, each binding input, output and eight words of extents,
 * pitches and block size: the first prepare takes the modes up to kLastMode, the second only mode
 * 0 with a block of 2 and a single batch.
 */
#include "nn/ops/shape/space_to_depth.h"

namespace zephyl::nn {

Result QenN_SpaceToDepthOclEnv::prepare(const Op<Layer>& op) {
  if (op.layer.mode > Layer::kLastMode) return Result::kUnsupported;
  const DevicePitches in = devicePitches(op.input());
  const DevicePitches out = devicePitches(op.output());
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<8>({op.input().dims.c, in.row, in.slice, op.output().dims.c, out.row, out.slice,
                 static_cast<int32_t>(op.layer.mode), op.layer.block})
      .over(op.output());
}

// Its launch counts batches in fours, so it serves a single one.
Result QenN_SpaceToDepthOclEnv2::prepare(const Op<Layer>& op) {
  const Dims& dims = op.output().dims;
  if (op.layer.mode != 0 || op.layer.block != 2 || dims.n != 1) return Result::kUnsupported;
  const DevicePitches in = devicePitches(op.input());
  const DevicePitches out = devicePitches(op.output());
  // With n at 1, n >> 2 is 0; the max lifts it to 1, so the launch keeps a batch extent of one
  // instead of none.
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<8>(
          {op.input().dims.c, in.row, in.slice, 4 * dims.c, out.row, out.slice, op.layer.block, 0})
      .over({dims.w, dims.h, dims.d, 4 * dims.c, std::max(dims.n >> 2, 1)});
}

}  // namespace zephyl::nn
