/*
 * Runs grid sampling on OpenCL: createKernels picks the kernel by rank, and prepare binds the
 * tensors, sizes and pitches it runs with.
 */
#include "nn/ops/resample/upsample.h"

namespace zephyl::nn {
namespace {

// A second input takes precedence over the stored param. The result is null when neither exists,
// which prepare must test.
const QenN_Tensor* gridOf(const LayerView& op) {
  return op.inputs.size() == 2 ? &op.input(1) : op.params.find(0);
}

}  // namespace

Result QenN_GridSampleOclEnv::createKernels(const Op<Layer>& op) {
  // Rank 0 selects the 4D kernel and 1 the 5D one.
  if (rank > 1) return Result::kUnavailable;
  return kernel.create(rank == 0 ? "grid_sample_4d" : "grid_sample_5d", op.output().dataType);
}

Result QenN_GridSampleOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor* grid = gridOf(op);
  if (grid == nullptr) return Result::kBadArgument;
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  // A grid input has device pitches like other activations; a param grid is described by its own
  // row and slice pitches.
  const DevicePitches along = op.inputs.size() == 2
                                  ? devicePitches(*grid)
                                  : DevicePitches{rowPitchOf(*grid), slicePitchOf(*grid)};
  const auto word = [](uint32_t value) { return static_cast<int32_t>(value); };
  return OclArguments(kernel)
      .memory(op.input(), op.output(), *grid)
      .words<16>({in.w, in.h, in.d, in.c, from.row, from.slice, out.h, out.d, out.c, to.row,
                  to.slice, along.row, along.slice, word(op.layer.alignCorners),
                  word(op.layer.bilinear), word(op.layer.padding)})
      .over(op.output());
}

}  // namespace zephyl::nn
