#include "nn/ops/convolution/convolution_vulkan.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/vulkan_packing.h"
#include "nn/ops/convolution/convolution_quant_vulkan.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zephyl::nn::writer {
namespace {

// The value of output channel `o` of a list of one value or one for each channel.
int32_t ofChannel(const std::vector<int32_t>& values, int o) {
  return values.size() > 1 ? values.at(static_cast<size_t>(o)) : values.at(0);
}

// The weight bytes as they are, the int32 bias (zeros where there is none), and for each output
// channel its multiplier, shift and weight zero point.
void bindQuantized(const Convolution& conv, Node& node) {
  const QuantizedFilters& filters = *conv.quantized;
  require(node.inputCount() == 1, "the Vulkan convolution takes its weights as params");
  node.makeEnv<QenN_ConvQuantVkEnv>();
  const Dims dims = {conv.outputs, node.input().dims.c / conv.groups, conv.kernel.h, conv.kernel.w};
  require(std::ssize(filters.weights) == dims.elements(), "the weights do not fit the convolution");
  node.addPackedParam(std::as_bytes(std::span(filters.weights)), QenN_DataType::kUint8, dims,
                      Layout::kWeights);
  std::vector<int32_t> bias = filters.bias;
  bias.resize(static_cast<size_t>(conv.outputs));
  node.addPackedParam(std::as_bytes(std::span(bias)), QenN_DataType::kInt32, {.n = conv.outputs},
                      Layout::kVector);
  std::vector<int32_t> requant;
  for (int o = 0; o < conv.outputs; ++o) {
    requant.insert(requant.end(), {ofChannel(filters.multipliers, o), ofChannel(filters.shifts, o),
                                   ofChannel(filters.weightZeroPoints, o)});
  }
  node.addPackedParam(std::as_bytes(std::span(requant)), QenN_DataType::kInt32,
                      {.n = conv.outputs, .c = 3}, Layout::kVector);
}

}  // namespace

// Weights, then the bias if there is one, then the slopes of prelu: the shader's texels.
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
    env.winoMode = 1;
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
  const int inputChannels = node.input().dims.c;
  const int64_t texels = winograd ? QenN_ConvVkEnv::winogradTexels(param, inputChannels)
                                  : QenN_ConvVkEnv::weightTexels(param, inputChannels);
  std::vector<std::byte> packed(static_cast<size_t>(texels) * vulkanTexelBytes(type));
  QenN_ConvVk_PackWeights(packed.data(), weights.data(), param, inputChannels, env.winoMode, type);
  node.addPackedParam(packed, type, dims, Layout::kWeights);
  if (!bias.empty()) addTexels(VulkanPackChannels4(bias, outputs), {.n = outputs});
  if (activation == Activation::kPrelu)
    addTexels(VulkanPackChannels4(slopes, outputs), {.n = outputs});
}

}  // namespace zephyl::nn::writer
