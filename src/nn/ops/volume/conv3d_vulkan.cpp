#include "nn/ops/volume/conv3d_vulkan.h"

#include <bit>
#include <iterator>

#include "nn/core/net.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/runtime.h"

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

// The record of the copy's block, or null when the stored number names none.
const QenN_VkMemCtx::Record* copyRecord(QenN_Net& net, int32_t block) {
  if (!net.memoryContext || block < 0) return nullptr;
  const auto records = net.items(net[net.memoryContext.as<QenN_VkMemCtx>()].records);
  return static_cast<size_t>(block) < records.size() ? &records[static_cast<size_t>(block)]
                                                     : nullptr;
}

// Whether the block holds the texels of a tensor of these dims.
bool holds(const QenN_VkMemCtx::Record& record, const Dims& dims) {
  const int64_t planned =
      int64_t{record.width} * record.height * (record.channels / 4) * record.batch * record.depth;
  const int64_t needed = int64_t{dims.w} * dims.h * dims.n * dims.d * fours(dims.c);
  return planned >= needed;
}

}  // namespace

int64_t QenN_Conv3DVkEnv::weightTexels(const QenN_Conv3DLayer& layer, int inputChannels) {
  return int64_t{layer.kernel.volume()} * fours(layer.num_output) * fours(inputChannels) * 4;
}

Result QenN_Conv3DVkEnv::init(const Op<Layer>& op) {
  const QenN_Conv3DLayer& layer = op.layer;
  if (op.inputs.size() != 1 || layer.group != 1) return Result::kUnsupported;
  if (layer.pad_type >= std::size(kConv3DCpuPadTypes)) return Result::kUnsupported;
  if (layer.activation < Activation::kNone || layer.activation > Activation::kPrelu) {
    return Result::kUnsupported;
  }
  if (buffersMode() && (padded != 0 || layer.pads().any())) {
    // Only the copy pads in this mode; without it the pads would be dropped.
    if (padded == 0) return Result::kBadArgument;
    if (copyRecord(op.net, block) == nullptr) return Result::kBadArgument;
    copy = QenN_VkMemCtx_GetTensor(op.net, static_cast<uint32_t>(block));
    if (copy.get() == nullptr) return Result::kBadArgument;
    QENN_TRY(pad.create(op.net, kPadShader, op.output().dataType, kPadBindings));
  } else if (padsBeyondZeros(layer)) {
    // Images are read in place, and outside them the shader has only zeros.
    return Result::kUnsupported;
  }

  const int64_t channelTexels = fours(layer.num_output);
  QENN_TRY(vulkanUploadParam(op, 0, weightTexels(layer, op.input().dims.c)));
  if (layer.bias_term != 0) QENN_TRY(vulkanUploadParam(op, 1, channelTexels));
  // The slopes are the last param.
  if (layer.activation == Activation::kPrelu) {
    if (op.params.size() < (layer.bias_term != 0 ? 3 : 2)) return Result::kBadArgument;
    QENN_TRY(vulkanUploadParam(op, static_cast<int>(op.params.size()) - 1, channelTexels));
  }
  return Result::kOk;
}

void QenN_Conv3DVkEnv::uninit(const Op<Layer>& /*op*/) {
  pad.destroy();
  copy = nullptr;
}

Result QenN_Conv3DVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Conv3DLayer& layer = op.layer;
  const Dims& out = op.output().dims;
  Dims in = op.input().dims;
  if (in.n != out.n || out.c != layer.num_output) return Result::kBadArgument;
  Pads3 pads = layer.pads();
  VulkanTensor* source = vulkanTensorOf(op.input());

  if (copy.get() != nullptr) {
    const Dims wide = paddedDims(in, pads);
    const QenN_VkMemCtx::Record* record = copyRecord(op.net, block);
    if (record == nullptr || !holds(*record, wide)) return Result::kBadArgument;
    const auto type = static_cast<int32_t>(kConv3DCpuPadTypes[layer.pad_type]);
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

  VulkanTensor* bias = layer.bias_term != 0 ? vulkanTensorOf(op.params[1]) : nullptr;
  VulkanTensor* slopes =
      layer.activation == Activation::kPrelu ? vulkanTensorOf(op.params.back()) : nullptr;
  return VkArguments(step)
      .tensors({source, vulkanTensorOf(op.output()), vulkanTensorOf(op.params[0]), bias, slopes})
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
