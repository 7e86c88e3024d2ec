/*
 * Chooses one OpenCL kernel by the softmax axis and sets its arguments and work size.
 * createKernels has to run before prepare, which reads the widthMode it left behind to size the
 * work for the same kernel.
 */
#include <algorithm>

#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/ops/norm/softmax.h"

namespace zephyl::nn {
namespace {

constexpr int32_t kLongRow = 96;        // from here on a work-group shares each row
constexpr int32_t kSmallestShare = 64;  // elements; keeps that group at 16 items or more

}  // namespace

Result QenN_SoftmaxOclEnv::createKernels(const Op<Layer>& op) {
  const QenN_Tensor& output = op.output();
  switch (op.layer.axis) {
    case Dims::kC:
      return kernel.create("softmax_axis_c", output.dataType);
    case Dims::kH:
      return kernel.create("softmax_axis_h", output.dataType);
    case Dims::kW:
      if (alignUp(output.dims.w, kOclQuad) >= kLongRow) widthMode = kGroupPerRow;
      return kernel.create(widthMode == kGroupPerRow ? "softmax_axis_w_reduce" : "softmax_axis_w",
                           output.dataType);
    default:
      return Result::kBadArgument;
  }
}

Result QenN_SoftmaxOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  OclArguments arguments(kernel);
  arguments.memory(op.input(), op.output())
      .words<16>({in.w, in.h, in.d, in.c, from.row, from.slice,  //
                  out.w, out.h, out.d, out.c, to.row, to.slice});

  OclWorkSize extents = workSizeOf(out);
  if (op.layer.axis == Dims::kW && widthMode == kGroupPerRow) {
    // The reducing kernel gets a work-group's width here instead of the output's. The lower bound
    // matters for short rows, which come here once widthMode has stuck: a padded width of 32 is
    // treated as 64.
    extents.width = arguments.reductionGroup(std::max(alignUp(in.w, kOclQuad), kSmallestShare));
  }
  return arguments.over(extents);
}

}  // namespace zephyl::nn
