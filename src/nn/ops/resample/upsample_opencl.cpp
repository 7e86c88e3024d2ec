#include "nn/ops/resample/upsample.h"

namespace zephyl::nn {

std::string QenN_UpsampleOclEnv::kernelName(const Op<Layer>& op) {
  const std::string factor = std::to_string(op.layer.factor);
  return "upsample_" + factor + "x" + factor;
}

Result QenN_UpsampleOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // The kernel takes source and result planes to be numbered alike.
  if (in.n != out.n || in.c != out.c || in.d != out.d) return Result::kBadArgument;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  const int32_t factor = op.layer.factor;
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .scalar(op.layer.scale)
      .words<8>({from.row, from.slice, out.w, out.h, to.row, to.slice, factor, factor})
      .over(op.output());
}

std::string QenN_Upsample3dOclEnv::kernelName(const Op<Layer>& op) {
  const Layer& layer = op.layer;
  return "upsample3d_" + std::to_string(layer.depthFactor) + "x" +
         std::to_string(layer.heightFactor) + "x" + std::to_string(layer.widthFactor);
}

Result QenN_Upsample3dOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  const Layer& layer = op.layer;
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<16>({in.w, in.h, in.d, in.c, from.row, from.slice, out.w, out.h, out.d, out.c, to.row,
                  to.slice, layer.widthFactor, layer.heightFactor, layer.depthFactor})
      .over(op.output());
}

}  // namespace zephyl::nn
