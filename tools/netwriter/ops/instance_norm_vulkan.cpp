#include "nn/ops/norm/instance_norm_vulkan.h"
#include "netwriter/ops/norm.h"
#include "netwriter/vulkan_packing.h"
#include "nn/ops/norm/group_norm_vulkan.h"

namespace zephyl::nn::writer {
namespace {

// The blocks of the means and the scales, one texel a slice.
void reserveStatistics(Node& node, int32_t& means, int32_t& scales) {
  QenN_Tensor record;
  node.formatLikeOutput(record, VkPlaneStatistics::dimsFor(node.output().dims));
  node.reserveBlock(means, record);
  node.reserveBlock(scales, record);
}

}  // namespace

// The weight and bias if the layer has them, then the slopes of prelu, as texels; the blocks of
// the statistics, and one of the input's size that the record names.
void InstanceNorm::bindVulkan(Node& node) const {
  auto& env = node.makeEnv<QenN_InstanceNormVkEnv>();
  reserveStatistics(node, env.meansBlock, env.scalesBlock);
  QenN_Tensor planes;
  node.formatLikeOutput(planes, node.input().dims);
  node.reserveBlock(env.planesBlock, planes);

  const QenN_DataType type = node.output().dataType;
  const int channels = node.output().dims.c;
  const auto addChannels = [&](const std::vector<float>& values) {
    node.addPackedParam(texelBytes(VulkanPackChannels4(values, channels), type), type,
                        {.n = channels}, Layout::kWeights);
  };
  if (!weight.empty()) {
    addChannels(weight);
    if (!oneParam) addChannels(bias);
  }
  if (activation == Activation::kPrelu) addChannels(slopes);
}

// The weight and bias (1 and 0 when there are none; the weight alone for one param), then the
// slopes of prelu, as texels; and the blocks of the statistics.
void InstanceNormMad::bindVulkan(Node& node) const {
  auto& env = node.makeEnv<QenN_InstanceNormMadVkEnv>();
  reserveStatistics(node, env.meansBlock, env.scalesBlock);

  const QenN_DataType type = node.output().dataType;
  const int channels = node.output().dims.c;
  const auto addChannels = [&](const std::vector<float>& values, float fallback) {
    const std::vector<float> filled(static_cast<size_t>(channels), fallback);
    node.addPackedParam(
        texelBytes(VulkanPackChannels4(values.empty() ? filled : values, channels), type), type,
        {.n = channels}, Layout::kWeights);
  };
  addChannels(weight, 1.0F);
  if (!oneParam) addChannels(bias, 0.0F);
  if (activation == Activation::kPrelu) addChannels(slopes, 0.0F);
}

// The weight and bias if the layer has them, then the slopes of prelu, as texels; the blocks of the
// group means and variances, and one of the input's shape for the squared differences.
void GroupNorm::bindVulkan(Node& node) const {
  auto& env = node.makeEnv<QenN_GroupNormVkEnv>();
  QenN_Tensor statistics;
  node.formatLikeOutput(statistics, QenN_GroupNormVkEnv::statisticDims(node.input().dims, groups));
  node.reserveBlock(env.blocks.means, statistics);
  node.reserveBlock(env.blocks.variances, statistics);
  QenN_Tensor squares;
  node.formatLikeOutput(squares, node.input().dims);
  node.reserveBlock(env.blocks.squares, squares);

  const QenN_DataType type = node.output().dataType;
  const int channels = node.output().dims.c;
  const auto addChannels = [&](const std::vector<float>& values) {
    node.addPackedParam(texelBytes(VulkanPackChannels4(values, channels), type), type,
                        {.n = channels}, Layout::kWeights);
  };
  if (!weight.empty()) {
    addChannels(weight);
    if (!oneParam) addChannels(bias);
  }
  if (activation == Activation::kPrelu) addChannels(slopes);
}

}  // namespace zephyl::nn::writer
