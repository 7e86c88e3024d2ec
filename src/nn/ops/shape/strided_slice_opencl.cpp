/*
 * Resolves the slice through the layer's window, then binds both tensors, their pitches and the
 * begins and steps to the kernel; a window that fails ends prepare before an argument is set.
 */
#include "nn/ops/shape/strided_slice.h"

namespace zephyl::nn {

Result QenN_StridedSliceOclEnv::prepare(const Op<Layer>& op) {
  Layer::Window window;
  QENN_TRY(op.layer.window(op.input(), window));
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const DevicePitches from = devicePitches(input);
  const DevicePitches to = devicePitches(output);
  const Dims& b = window.begin;
  const Dims& s = window.step;
  OclArguments arguments(kernel);
  arguments.memory(input, output);
  arguments.words<8>({input.dims.d, input.dims.c, from.row, from.slice, output.dims.d,
                      output.dims.c, to.row, to.slice});
  // Twelve words are given: five begins, five steps, then the input's width and height.
  return arguments
      .words<16>({b.n, b.c, b.h, b.w, b.d, s.n, s.c, s.h, s.w, s.d, input.dims.w, input.dims.h})
      .over(output);
}

}  // namespace zephyl::nn
