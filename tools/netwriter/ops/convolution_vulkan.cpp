#include "nn/ops/convolution/convolution_vulkan.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/vulkan_packing.h"
#include "nn/ops/convolution/convolution_quant_vulkan.h"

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
  node.makeEnv<QenN_ConvVkEnv>();
  const int perGroup = node.input().dims.c / groups;
  const Dims dims = {outputs, perGroup, kernel.h, kernel.w};
  require(std::ssize(weights) == dims.elements(), "the weights do not fit the convolution");

  const QenN_DataType type = node.output().dataType;
  const int taps = kernel.h * kernel.w;
  const auto addTexels = [&](const std::vector<float>& values, const Dims& shape) {
    node.addPackedParam(texelBytes(values, type), type, shape, Layout::kWeights);
  };
  addTexels(VulkanPackWeightsKO4I4(weights, outputs, perGroup, taps), dims);
  if (!bias.empty()) addTexels(VulkanPackChannels4(bias, outputs), {.n = outputs});
  if (activation == Activation::kPrelu)
    addTexels(VulkanPackChannels4(slopes, outputs), {.n = outputs});
}

}  // namespace zephyl::nn::writer
