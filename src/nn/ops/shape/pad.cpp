/*
 * Computes the padded output dims of the two pad layers and binds their OpenCL kernels. The shape
 * rules add both pads to a dim in 64 bits and leave range checks and narrowing to the checked
 * setters. Preparation refuses N or C pads first, then binds either the plane kernel or, for a pad
 * output at least two deep, the volume kernel. Kernel name and arguments are picked in separate
 * methods, so both must branch on the same output depth.
 */
#include "nn/ops/shape/pad.h"

#include <string>

#include "nn/core/window.h"
#include "nn/gpu/opencl/padding_stage.h"

namespace zephyl::nn {
namespace {

// In 64 bits; the rule checks the sum before it narrows.
int64_t grown(int32_t dim, const PadPair& pads) { return int64_t{dim} + pads.before + pads.after; }

bool padsBatchOrChannels(const PadPair& n, const PadPair& c) {
  return n.before != 0 || n.after != 0 || c.before != 0 || c.after != 0;
}

// The plane kernel writes result plane i from source plane i.
Result bindPlanes(OclStep& kernel, const QenN_Tensor& input, const QenN_Tensor& output, float value,
                  const PadPair& h, const PadPair& w) {
  // The pad4d shape rule passes no depth to its setter, so the two depths can differ here; the
  // kernel would then pair planes that one side does not have.
  if (input.dims.d != output.dims.d) return Result::kBadArgument;
  return bindOclPadding(kernel, input, output, value, w.before, h.before);
}

}  // namespace

Result QenN_PadLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  return setCheckedDims(op.output().dims, grown(in.n, n), grown(in.c, c), grown(in.h, h),
                        grown(in.w, w), grown(in.d, d));
}

Result QenN_Pad4DLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  return setCheckedNchw(op.output().dims, grown(in.n, n), grown(in.c, c), grown(in.h, h),
                        grown(in.w, w));
}

std::string QenN_PadOclEnv::kernelName(const Op<Layer>& op) {
  const std::string_view plane = oclPaddingKernel(op.layer.type);
  // The empty name must leave here unchanged: find on it gives npos, and substr from there would
  // throw.
  if (plane.empty() || op.output().dims.d < 2) return std::string(plane);
  // "padding_constant" becomes "padding3d_constant", and so on.
  return "padding3d" + std::string(plane.substr(plane.find('_')));
}

Result QenN_PadOclEnv::prepare(const Op<Layer>& op) {
  const QenN_PadLayer& layer = op.layer;
  if (padsBatchOrChannels(layer.n, layer.c)) return Result::kUnsupported;
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  // Same depth test as in kernelName. Depth 4 with d pads 1 and 1 gives 6 and takes the volume
  // arguments below; an output of depth 1 takes the plane ones.
  if (output.dims.d < 2) return bindPlanes(kernel, input, output, layer.value, layer.h, layer.w);
  const DevicePitches from = devicePitches(input);
  const DevicePitches to = devicePitches(output);
  const Dims& in = input.dims;
  return OclArguments(kernel)
      .memory(input, output)
      .scalar(layer.value)
      .words<16>({in.w, in.h, in.d, from.row, from.slice, output.dims.d, to.row, to.slice,
                  layer.w.before, layer.w.after, layer.h.before, layer.h.after, layer.d.before,
                  layer.d.after})
      .over(output);
}

std::string QenN_Pad4DOclEnv::kernelName(const Op<Layer>& op) {
  return std::string(oclPaddingKernel(op.layer.type));
}

Result QenN_Pad4DOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Pad4DLayer& layer = op.layer;
  if (padsBatchOrChannels(layer.n, layer.c)) return Result::kUnsupported;
  return bindPlanes(kernel, op.input(), op.output(), layer.value, layer.h, layer.w);
}

}  // namespace zephyl::nn
