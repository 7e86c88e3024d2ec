/*
 * Checks a planar crop against its tensors first and fills the kernel's argument list only after
 * that, so a refused op never reaches the kernel's arguments.
 */
#include <algorithm>

#include "nn/ops/shape/crop.h"

namespace zephyl::nn {

Result QenN_CropOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  if (op.inputs.size() != 1 || input.layout != Layout::kNchw) return Result::kUnsupported;
  // The clamped origin serves both the bounds check and the words sent below, so a left of -3 is
  // tested and sent as 0.
  const int32_t top = std::max(op.layer.top, 0);
  const int32_t left = std::max(op.layer.left, 0);
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  // Nothing lies at an origin on or past the edge, to copy or to repeat.
  if (top >= in.h || left >= in.w || out.n != in.n || out.c != in.c || out.d != in.d) {
    return Result::kBadArgument;
  }
  const DevicePitches from = devicePitches(input);
  const DevicePitches to = devicePitches(output);
  return OclArguments(kernel)
      .memory(input, output)
      .words<8>({in.d, in.c, from.row, from.slice, out.d, out.c, to.row, to.slice})
      .words<16>({0, 0, top, left, 0, 1, 1, 1, 1, 1, in.w, in.h})
      .over(output);
}

}  // namespace zephyl::nn
