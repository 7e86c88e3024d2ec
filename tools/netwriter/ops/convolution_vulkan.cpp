#include "nn/ops/convolution/convolution_vulkan.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/vulkan_packing.h"
#include "netwriter/vulkan_quant_packing.h"
#include "nn/ops/convolution/convolution_quant_vulkan.h"
#include "nn/ops/convolution/convolution_vulkan_plan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zephyl::nn::writer {
namespace {

// The value of output channel `o` of a list of one value or one for each channel.
int32_t ofChannel(const std::vector<int32_t>& values, int o) {
  return values.size() > 1 ? values.at(static_cast<size_t>(o)) : values.at(0);
}

// The weights in the shader's blocks, padded with their zero point; the int32 bias (zeros where
// there is none), which holds both zero points folded in; the output channel count and for each
// output channel its multiplier, shift and weight zero point; and for prelu the slopes. A layer
// with pads gets the block of its padded copy.
void bindQuantized(const Convolution& conv, Node& node) {
  const QuantizedFilters& filters = *conv.quantized;
  require(node.inputCount() == 1, "the Vulkan convolution takes its weights as params");
  auto& env = node.makeEnv<QenN_ConvQuantVkEnv>();
  const QenN_ConvParam& param = node.layer<QenN_ConvLayer>().param;
  const Dims& input = node.input().dims;
  // The padded copy lives for this layer alone.
  if (const std::optional<VkScratchRequest> request = convVkPadRequest(env, param, node.input())) {
    node.reserveBlock(*request->index, request->shape);
  }

  const int perGroup = input.c / conv.groups;
  const int taps = conv.kernel.h * conv.kernel.w;
  const Dims dims = {conv.outputs, perGroup, conv.kernel.h, conv.kernel.w};
  require(std::ssize(filters.weights) == dims.elements(), "the weights do not fit the convolution");
  // Other groupings are packed as one group, for the OpEnv to refuse.
  const bool depthwise = conv.groups > 1 && perGroup == 1 && conv.outputs == conv.groups;
  const std::vector<uint8_t> packed =
      depthwise
          ? VulkanPackQuantDepthwise(filters.weights, conv.outputs, taps, filters.weightZeroPoints)
          : VulkanPackQuantWeights(filters.weights, conv.outputs, perGroup, taps,
                                   filters.weightZeroPoints);
  QenN_Tensor& weights = node.addPackedParam(std::as_bytes(std::span(packed)),
                                             QenN_DataType::kUint8, dims, Layout::kWeights);
  weights.zeroPoint = ofChannel(filters.weightZeroPoints, 0);

  std::vector<int32_t> bias = filters.bias;
  bias.resize(static_cast<size_t>(conv.outputs));
  QenN_Tensor& biasParam = node.addPackedParam(
      std::as_bytes(std::span(bias)), QenN_DataType::kInt32, {.n = conv.outputs}, Layout::kVector);
  // The weights' own scale is inside the multipliers; the bias counts in input scale steps.
  biasParam.scale = node.input().scale * weights.scale;

  std::vector<int32_t> requant = {conv.outputs};
  for (int o = 0; o < conv.outputs; ++o) {
    requant.insert(requant.end(), {ofChannel(filters.multipliers, o), ofChannel(filters.shifts, o),
                                   ofChannel(filters.weightZeroPoints, o)});
  }
  node.addPackedParam(std::as_bytes(std::span(requant)), QenN_DataType::kInt32,
                      {.n = 1 + 3 * conv.outputs}, Layout::kVector);
  if (conv.activation == Activation::kPrelu) {
    require(std::ssize(conv.slopes) == conv.outputs, "prelu needs a slope for each output");
    node.addPackedParam(std::as_bytes(std::span(conv.slopes)), QenN_DataType::kFloat32,
                        {.n = conv.outputs}, Layout::kVector);
  }
}

}  // namespace

// Weights, then the bias if there is one, then the slopes of prelu: the shader's texels. A padded
// layer gets the block of its padded copy.
void Convolution::bindVulkan(Node& node) const {
  if (quantized) {
    bindQuantized(*this, node);
    return;
  }
  require(node.inputCount() == 1, "the Vulkan convolution takes its weights as params");
  auto& env = node.makeEnv<QenN_ConvVkEnv>();
  const int perGroup = node.input().dims.c / groups;
  const Dims dims = {outputs, perGroup, kernel.h, kernel.w};
  require(std::ssize(weights) == dims.elements(), "the weights do not fit the convolution");

  const QenN_DataType type = node.output().dataType;
  const auto addTexels = [&](const std::vector<float>& values, const Dims& shape) {
    node.addPackedParam(texelBytes(values, type), type, shape, Layout::kWeights);
  };
  const bool winograd =
      vulkanWinograd && QenN_ConvVkEnv::suitsWinograd(node.op<QenN_ConvLayer>().layer.param);
  if (winograd) {
    // The transformed input and the products, in float whatever the net's precision.
    env.wino_mode = 1;
    const Dims& output = node.output().dims;
    const std::pair<int32_t&, int> kBlocks[] = {{env.tileBlock, node.input().dims.c},
                                                {env.productBlock, output.c}};
    for (const auto& [block, channels] : kBlocks) {
      QenN_Tensor record;
      node.formatLikeOutput(record, QenN_ConvVkEnv::winogradDims(output, channels));
      record.dataType = QenN_DataType::kFloat32;
      node.reserveBlock(block, record);
    }
  }
  const QenN_ConvParam& param = node.op<QenN_ConvLayer>().layer.param;
  // A padded layer gets the block of its padded copy, for this layer alone; the Winograd passes
  // read their pads themselves.
  if (!winograd) {
    if (const std::optional<VkScratchRequest> request =
            convVkPadRequest(env, param, node.input())) {
      node.reserveBlock(*request->index, request->shape);
    }
  }
  const int inputChannels = node.input().dims.c;
  const int64_t texels = winograd ? QenN_ConvVkEnv::winogradTexels(param, inputChannels)
                                  : QenN_ConvVkEnv::weightTexels(param, inputChannels);
  std::vector<std::byte> packed(static_cast<size_t>(texels) * vulkanTexelBytes(type));
  QenN_ConvVk_PackWeights(packed.data(), weights.data(), param, inputChannels, env.wino_mode, type);
  node.addPackedParam(packed, type, dims, Layout::kWeights);
  if (!bias.empty()) addTexels(VulkanPackChannels4(bias, outputs), {.n = outputs});
  if (activation == Activation::kPrelu)
    addTexels(VulkanPackChannels4(slopes, outputs), {.n = outputs});
}

}  // namespace zephyl::nn::writer
