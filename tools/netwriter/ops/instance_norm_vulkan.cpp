#include "nn/ops/norm/instance_norm_vulkan.h"
#include "netwriter/ops/norm.h"
#include "netwriter/vulkan_packing.h"

namespace zephyl::nn::writer {

// The weight and bias if the layer has them, then the slopes of prelu, as texels; and the block of
// the statistics.
void InstanceNorm::bindVulkan(Node& node) const {
  auto& env = node.makeEnv<QenN_InstanceNormVkEnv>();
  QenN_Tensor record;
  node.formatLikeOutput(record, VkPlaneStatistics::dimsFor(node.output().dims));
  node.reserveBlock(env.statisticsBlock, record);

  const QenN_DataType type = node.output().dataType;
  const int channels = node.output().dims.c;
  const auto addChannels = [&](const std::vector<float>& values) {
    node.addPackedParam(texelBytes(VulkanPackChannels4(values, channels), type), type,
                        {.n = channels}, Layout::kWeights);
  };
  if (!weight.empty()) {
    addChannels(weight);
    addChannels(bias);
  }
  if (activation == Activation::kPrelu) addChannels(slopes);
}

// The weight and bias (1 and 0 when there are none), then the slopes of prelu, as texels; and the
// block of the statistics.
void InstanceNormMad::bindVulkan(Node& node) const {
  auto& env = node.makeEnv<QenN_InstanceNormMadVkEnv>();
  QenN_Tensor record;
  node.formatLikeOutput(record, VkPlaneStatistics::dimsFor(node.output().dims));
  node.reserveBlock(env.statisticsBlock, record);

  const QenN_DataType type = node.output().dataType;
  const int channels = node.output().dims.c;
  const auto addChannels = [&](const std::vector<float>& values, float fallback) {
    const std::vector<float> filled(static_cast<size_t>(channels), fallback);
    node.addPackedParam(
        texelBytes(VulkanPackChannels4(values.empty() ? filled : values, channels), type), type,
        {.n = channels}, Layout::kWeights);
  };
  addChannels(weight, 1.0F);
  addChannels(bias, 0.0F);
  if (activation == Activation::kPrelu) addChannels(slopes, 0.0F);
}

}  // namespace zephyl::nn::writer
