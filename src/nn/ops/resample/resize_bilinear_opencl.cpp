/*
 * Runs the OpenCL bilinear resize in two stages. createKernels checks the stored shape and creates
 * the kernel for the output's data type; prepare then binds the memory and passes sizes, pitches
 * and ratios. Both ask hasDepth, so the argument list matches the kernel that was created.
 */
#include "nn/ops/resample/resize_bilinear_opencl.h"

namespace zephyl::nn {
namespace {

// A depth above 1 on either side is enough: resizing depth 1 to depth 4 takes the volume form.
bool hasDepth(const LayerView& op) { return op.input().dims.d > 1 || op.output().dims.d > 1; }

}  // namespace

const char* QenN_ResizeBilinearOclEnv::kernelName(const Op<Layer>& op) {
  return hasDepth(op) ? "resize_bilinear_3d" : "resize_bilinear";
}

Result QenN_ResizeBilinearOclEnv::createKernels(const Op<Layer>& op) {
  QENN_TRY(op.layer.checkStoredShape(op));
  return kernel.create(kernelName(op), op.output().dataType);
}

Result QenN_ResizeBilinearOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.n != out.n || in.c != out.c) return Result::kBadArgument;  // a second input sets them

  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  const int32_t halfPixel = toInt(op.layer.iHalfPixel);
  const auto ratio = [&](int axis) { return op.layer.ratio(in[axis], out[axis]); };
  OclArguments arguments(kernel);
  arguments.memory(op.input(), op.output());
  if (hasDepth(op)) {
    // The volume form appends both depths to the words and the depth ratio to the floats.
    arguments
        .words<16>({in.w, in.h, from.row, from.slice, to.row, to.slice, halfPixel, in.d, out.d})
        .floats<4>({ratio(Dims::kW), ratio(Dims::kH), ratio(Dims::kD)});
  } else {
    arguments.words<8>({in.w, in.h, from.row, from.slice, to.row, to.slice, halfPixel})
        .floats<2>({ratio(Dims::kW), ratio(Dims::kH)});
  }
  return arguments.over(op.output());
}

}  // namespace zephyl::nn
