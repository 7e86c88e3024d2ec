#include "nn/ops/convolution/convolution_vulkan.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/vulkan_packing.h"

namespace zephyl::nn::writer {

// Weights, then the bias if there is one, then the slopes of prelu: the shader's texels.
void Convolution::bindVulkan(Node& node) const {
  require(!quantized, "8-bit convolution has no Vulkan form here");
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
