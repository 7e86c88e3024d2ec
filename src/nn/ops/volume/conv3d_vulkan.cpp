#include "nn/ops/volume/conv3d_vulkan.h"

#include <bit>
#include <cstddef>
#include <iterator>
#include <vector>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/transfer.h"

namespace zephyl::nn {
namespace {

constexpr int32_t fours(int32_t channels) { return (channels + 3) / 4; }

// The extent of the input with the layer's pads around it.
Dims paddedDims(const Dims& in, const Pads3& pads) {
  Dims dims = in;
  dims.d += pads.d.before + pads.d.after;
  dims.h += pads.h.before + pads.h.after;
  dims.w += pads.w.before + pads.w.after;
  return dims;
}

bool buffersMode() { return VulkanIsImageMode() == 0; }

// Whether pads of this layer need more than the zeros that the convolution gives outside its input.
bool padsBeyondZeros(const QenN_Conv3DLayer& layer) {
  return layer.pads().any() &&
         (layer.pad_type != 0 || std::bit_cast<uint32_t>(layer.pad_value) != 0);
}

// The uses that a dispatch declares of its tensors.
constexpr uint32_t kConstantUse = 0;
constexpr uint32_t kReadUse = 1;
constexpr uint32_t kWrittenUse = 2;

uint64_t pad4(int32_t count) { return (static_cast<uint64_t>(count) + 3) / 4 * 4; }

// A param's device tensor, made by its stored layout from its dims, once the bytes that the layout
// takes are known to lie in the param block.
Result makeParam(const LayerView& op, QenN_Tensor& param, uint64_t bytes, uint32_t context) {
  if (param.dataType != op.output().dataType || !vulkanParamFits(op.net, param, bytes)) {
    return Result::kBadArgument;
  }
  const Dims& dims = param.dims;
  VulkanDestroyTensor(vulkanTensorOf(param));
  param.data = VulkanCreateTensorByLayout(
      op.net.at<const std::byte>(param.paramOffset()),
      {.width = dims.w, .height = dims.h, .depth = dims.d, .channels = dims.c, .batch = dims.n},
      param.layout, param.dataType, context);
  if (param.data.get() == nullptr) return Result::kNoMemory;
  VulkanTensorSetAccess(vulkanTensorOf(param), kConstantUse);
  return Result::kOk;
}

// The 3-D weights: kW x kH x kD taps of C_in by C_out, both padded to fours.
Result makeWeights(const Op<QenN_Conv3DLayer>& op, QenN_Tensor& param, uint32_t context) {
  const QenN_Conv3DLayer& layer = op.layer;
  const Dims& dims = param.dims;
  if (param.layout != Layout::kWeights3d || dims.c != op.input().dims.c ||
      dims.n != layer.num_output || dims.w != layer.kernel.w || dims.h != layer.kernel.h ||
      dims.d != layer.kernel.d || dims.n < 1 || dims.c < 1 || layer.kernel.volume() < 1) {
    return Result::kBadArgument;
  }
  const uint64_t bytes = static_cast<uint64_t>(layer.kernel.volume()) * pad4(dims.c) *
                         pad4(dims.n) * elementSize(param.dataType);
  return makeParam(op, param, bytes, context);
}

// Bias or slopes: one value for each output channel.
Result makeChannels(const Op<QenN_Conv3DLayer>& op, QenN_Tensor& param, uint32_t context) {
  if (param.layout != Layout::kVector || param.dims.n != op.layer.num_output || param.dims.n < 1 ||
      param.dims.elements() != param.dims.n) {
    return Result::kBadArgument;
  }
  const uint64_t bytes = static_cast<uint64_t>(param.dims.n) * elementSize(param.dataType);
  return makeParam(op, param, bytes, context);
}

}  // namespace

Result QenN_Conv3DVkEnv::init(const Op<Layer>& op) {
  const QenN_Conv3DLayer& layer = op.layer;
  // Whatever an image holds here is no tensor of this run; uninit destroys what init makes.
  zeros = nullptr;
  if (op.inputs.size() != 1 || layer.group != 1) return Result::kUnsupported;
  QENN_TRY(layer.checkStoredWindow(op));
  if (layer.pad_type >= std::size(kConv3DCpuPadTypes)) return Result::kUnsupported;
  if (layer.activation < Activation::kNone || layer.activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  const bool hasBias = layer.bias_term != 0;
  const bool hasSlopes = layer.activation == Activation::kPrelu;
  // The slopes are the last param.
  if (op.params.size() < 1 + (hasBias ? 1 : 0) + (hasSlopes ? 1 : 0)) {
    return Result::kBadArgument;
  }
  const uint32_t context = VulkanGetContextIndex(&op.net);
  QENN_TRY(makeWeights(op, op.params[0], context));
  if (hasBias) QENN_TRY(makeChannels(op, op.params[1], context));
  if (hasSlopes) QENN_TRY(makeChannels(op, op.params.back(), context));
  if (!hasBias || !hasSlopes) {
    const std::vector<std::byte> none(static_cast<size_t>(layer.num_output) *
                                      elementSize(op.output().dataType));
    zeros = VulkanCreateTensorByLayout(none.data(), {.batch = layer.num_output}, Layout::kVector,
                                       op.output().dataType, context);
    if (zeros.get() == nullptr) return Result::kNoMemory;
    VulkanTensorSetAccess(zeros.get(), kConstantUse);
  }

  if (buffersMode() && (padded != 0 || layer.pads().any())) {
    // Only the copy pads in this mode; without it the pads would be dropped.
    if (padded == 0) return Result::kBadArgument;
    // A negative number names no block either.
    copy = QenN_VkMemCtx_GetTensor(op.net, static_cast<uint32_t>(block));
    if (copy.get() == nullptr) return Result::kBadArgument;
    QENN_TRY(pad.create(op.net, kPadShader, op.output().dataType, kPadBindings));
  } else if (padsBeyondZeros(layer)) {
    // Images are read in place, and outside them the shader has only zeros.
    return Result::kUnsupported;
  }
  return Result::kOk;
}

void QenN_Conv3DVkEnv::uninit(const Op<Layer>& /*op*/) {
  pad.destroy();
  copy = nullptr;
  VulkanDestroyTensor(zeros.get());
  zeros = nullptr;
}

Result QenN_Conv3DVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Conv3DLayer& layer = op.layer;
  const Dims& out = op.output().dims;
  Dims in = op.input().dims;
  if (in.n != out.n || out.c != layer.num_output) return Result::kBadArgument;
  // The weights were made for the channels of the input at init; a reshape may not change them.
  if (in.c != op.params[0].dims.c) return Result::kBadArgument;
  Pads3 pads = layer.pads();
  VulkanTensor* source = vulkanTensorOf(op.input());
  VulkanTensor* target = vulkanTensorOf(op.output());

  if (copy.get() != nullptr) {
    const Dims wide = paddedDims(in, pads);
    if (QenN_VkMemCtx_GetTensorFor(op.net, block, wide, op.output().dataType) != copy.get()) {
      return Result::kBadArgument;
    }
    const auto type = static_cast<int32_t>(kConv3DCpuPadTypes[layer.pad_type]);
    VulkanTensorSetAccess(source, kReadUse);
    VulkanTensorSetAccess(copy.get(), kWrittenUse);
    QENN_TRY(VkArguments(pad)
                 .tensors({source, copy.get()})
                 .words<6>({in.c, in.w, in.h, in.d, fours(in.c), in.h * in.w})
                 .words<6>({wide.c, wide.w, wide.h, wide.d, fours(wide.c), wide.h * wide.w})
                 .words<4>({in.n, pads.w.before, pads.h.before, pads.d.before})
                 .words<1>({type})
                 .floats<1>({layer.pad_value})
                 .over(vulkanExtentOf(wide)));
    // The convolution reads the copy, which already holds every pad.
    in = wide;
    pads = {};
    source = copy.get();
  } else if (padsBeyondZeros(layer)) {
    // SAME pads follow the input's size, so a layer written without pads can gain them here; the
    // shader alone would fill them with zeros.
    return buffersMode() ? Result::kBadArgument : Result::kUnsupported;
  }

  VulkanTensor* weights = vulkanTensorOf(op.params[0]);
  VulkanTensor* bias = layer.bias_term != 0 ? vulkanTensorOf(op.params[1]) : zeros.get();
  VulkanTensor* slopes =
      layer.activation == Activation::kPrelu ? vulkanTensorOf(op.params.back()) : zeros.get();
  VulkanTensorSetAccess(source, kReadUse);
  VulkanTensorSetAccess(target, kWrittenUse);
  for (VulkanTensor* param : {weights, bias, slopes}) VulkanTensorSetAccess(param, kConstantUse);
  return VkArguments(step)
      .tensors({source, target, weights, bias, slopes})
      .words<6>({3, in.w, in.h, in.d, fours(in.c), in.h * in.w})
      .words<7>({3, out.w, out.h, out.d, fours(out.c), out.h * out.w, out.n})
      .words<3>({layer.kernel.w, layer.kernel.h, layer.kernel.d})
      .words<3>({layer.dilation.w, layer.dilation.h, layer.dilation.d})
      .words<3>({layer.stride.w, layer.stride.h, layer.stride.d})
      .words<3>({pads.w.before, pads.h.before, pads.d.before})
      .words<2>({static_cast<int32_t>(layer.bias_term != 0 ? 1 : 0),
                 static_cast<int32_t>(layer.activation)})
      .words<2>({in.c, out.c})
      .over(op.output());
}

Result QenN_Conv3DVkEnv::forward(const Op<Layer>& /*op*/) {
  // The net's run has completed by now; a pipeline that it did not time adds nothing.
  VulkanCollectTiming(pad.pipeline.get(), 0);
  VulkanCollectTiming(step.pipeline.get(), 0);
  return Result::kOk;
}

}  // namespace zephyl::nn
