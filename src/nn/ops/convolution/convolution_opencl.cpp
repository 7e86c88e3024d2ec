/*
 * Chooses a convolution program by name at init and binds its arguments for each shape.
 * createKernels sets up the params and the padding step, then picks either the program named after
 * the layer's window or, for a depthwise kernel as large as the padded input, a program that reads
 * weights and input side by side. It records the choice in kernelPads and wholeInput. prepare
 * compares these with the present shape and refuses a shape that the chosen program does not suit,
 * since it does not build another.
 */
#include "nn/ops/convolution/convolution_opencl.h"

#include <memory>
#include <new>

#include "nn/gpu/opencl/program_table.h"
#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/gpu/opencl/transfer.h"

namespace zephyl::nn {
namespace {

// True when the kernel has exactly one position: a 5 x 5 input with pads of 1 on each side fills a
// 7 x 7 kernel.
bool kernelCoversInput(const Op<QenN_ConvLayer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& input = op.input().dims;
  return param.pad_left + input.w + param.pad_right == param.kernel_w &&
         param.pad_top + input.h + param.pad_bottom == param.kernel_h;
}

// Gives weights a new device object of `type` in which each kernel is a plane, to be read side by
// side with the input's. Their record keeps its dims and layout.
Result layWeightsAsPlanes(QenN_Tensor& weights, QenN_DataType type) {
  const Dims& dims = weights.dims;
  const int32_t size = elementSize(type);
  const int32_t taps = dims.h * dims.w;
  // The weights go through host memory, packed without gaps, because the two device layouts
  // differ.
  const std::unique_ptr<std::byte[]> host(new (std::nothrow) std::byte[dims.elements() * size]);
  const int64_t filter = int64_t{taps} * dims.c;
  if (!OclReadData({size, taps, dims.c, 1, dims.n}, oclDataOf(weights), oclTensorPitches(weights),
                   host.get(), {taps, filter, filter})) {
    return Result::kNoMemory;
  }
  // For 32 depthwise kernels of 7 x 7 with c = 1, taps and filter are both 49, and the new object
  // is 7 x 7 with 32 planes. The old object must be read before this point, as the next step
  // replaces it.
  const int32_t planes = dims.n * dims.c;
  replaceOclData(weights,
                 OclCreateData3D(type, {dims.w, dims.h, planes}, {kOclQuad, kOclQuad, kOclQuad}));
  return OclWriteData({size, dims.w, dims.h, 1, planes}, host.get(), {dims.w, taps, taps},
                      oclDataOf(weights), oclTensorPitches(weights))
             ? Result::kOk
             : Result::kNoMemory;
}

}  // namespace

std::string convProgramName(const QenN_ConvParam& param, bool directDepthwise) {
  const std::string window = oclNameField('k', {param.kernel_h, param.kernel_w}) +
                             oclNameField('s', {param.stride_h, param.stride_w}) +
                             oclNameField('d', {param.dilation_h, param.dilation_w});
  // A layer with one group ignores directDepthwise. Pads enter the name only for the direct
  // depthwise programs, which apply them by themselves, so a change of pads means another program
  // there.
  if (param.group < 2) return "conv" + window;
  if (!directDepthwise) return "group_conv" + window;
  return "depthwise_conv" + window +
         oclNameField('p', {param.pad_left, param.pad_right, param.pad_top, param.pad_bottom});
}

Result QenN_ConvOclEnv::checkParams(const Op<Layer>& op) const {
  return op.layer.checkParams(
      op, {.bias = params.biasIndex(), .slopes = params.slopesIndex(op, activation.code)});
}

Result QenN_ConvOclEnv::createKernels(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const QenN_DataType type = op.output().dataType;
  // The params are created before they are checked, because checkParams asks them for the bias and
  // slopes indices.
  QENN_TRY(op.layer.checkStoredWindow(op));
  QENN_TRY(params.create(op, param.bias_term != 0));
  QENN_TRY(checkParams(op));
  QENN_TRY(pre_pad.create(oclPaddingKernel(param.pad_type), type));

  kernelPads = dw_direct != 0 && param.group >= 2 ? param.pads() : Pads{};
  // A direct depthwise program is never replaced by the whole-input one. The weights are laid out
  // anew only for the latter, and only after they have passed the checks.
  wholeInput = dw_direct == 0 && op.layer.isDepthwise(op) && kernelCoversInput(op) ? 1 : 0;
  if (wholeInput == 0) return main_kernel.create(convProgramName(param, dw_direct != 0), type);
  QENN_TRY(layWeightsAsPlanes(op.params[0], type));
  return main_kernel.create("depthwise_full_conv", type);
}

Result QenN_ConvOclEnv::prepare(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  // A new input size can ask for another kernel than the one that init chose.
  const Pads leftToKernel = pre_pad.enabled != 0 ? Pads{} : param.pads();
  if (leftToKernel != kernelPads || (wholeInput != 0 && !kernelCoversInput(op))) {
    return Result::kBadArgument;
  }
  QENN_TRY(checkParams(op));
  QENN_TRY(pre_pad.preparePadding(op.net, op.input(), param.pads(), param.pad_value));
  return params.bind(main_kernel, op,
                     {pre_pad.tensorOr(op.input()), op.output(), param.group, activation});
}

}  // namespace zephyl::nn
