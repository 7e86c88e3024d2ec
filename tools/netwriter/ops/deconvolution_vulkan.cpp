#include "nn/ops/deconvolution/deconvolution_vulkan.h"
#include "netwriter/ops/deconvolution.h"
#include "netwriter/vulkan_packing.h"

namespace zephyl::nn::writer {

// Weights, then the bias if there is one, then the slopes of prelu: the shader's texels.
void Deconvolution::bindVulkan(Node& node) const {
  // The OpEnv refuses more than one group when the net is created.
  node.makeEnv<QenN_DeConvVkEnv>();
  const int inputs = node.input().dims.c / groups;
  const Dims dims = {outputs, inputs, kernel.h, kernel.w};
  require(std::ssize(weights) == dims.elements(), "the weights do not fit the deconvolution");

  const QenN_DataType type = node.output().dataType;
  const auto addTexels = [&](const std::vector<float>& values, const Dims& shape) {
    node.addPackedParam(texelBytes(values, type), type, shape, Layout::kDeconvWeights);
  };
  node.addPackedParam(vulkanWeightBytes(weights, outputs, inputs, kernel.h * kernel.w, type), type,
                      dims, Layout::kDeconvWeights);
  if (!bias.empty()) addTexels(VulkanPackChannels4(bias, outputs), {.n = outputs});
  if (activation == Activation::kPrelu)
    addTexels(VulkanPackChannels4(slopes, outputs), {.n = outputs});
}

}  // namespace zephyl::nn::writer
