#include "netwriter/ops/shape.h"

#include <algorithm>

#include "netwriter/vulkan_params.h"
#include "nn/ops/shape/concat.h"
#include "nn/ops/shape/concat_vulkan.h"
#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/shuffle_channel.h"

namespace zephyl::nn::writer {

void Concat::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ConcatLayer>();
  layer.axis = axis;
  layer.activation = activation;
  require(multipliers.size() <= layer.multipliers.size(), "a concat has eight multipliers");
  std::copy(multipliers.begin(), multipliers.end(), layer.multipliers.begin());
  layer.shift = shift;
  if (constant.empty()) return;
  layer.hasConstant = 1;
  node.addParam(constant, constantDims, Layout::kNchw);  // the shape rule reads it
}

void Concat::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  node.addSlopes(activation, slopes);
}

void Concat::bindOpenCl(Node& node) const {
  require(constant.empty() || activation != Activation::kPrelu,
          "OpenCL would take the slopes for the constant");
  auto& env = node.makeEnv<QenN_ConcatOclEnv>();
  env.activation = deviceActivation(activation);
  env.hasConstant = constant.empty() ? 0 : 1;
  node.addSlopes(activation, slopes);
}

void DepthToSpace::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_DepthToSpaceLayer>();
  layer.block = block;
  layer.order = order;
}

void DepthToSpace::bindOpenCl(Node& node) const { node.makeEnv<QenN_DepthToSpaceOclEnv>(); }

void Permute::describe(Node& node) const { node.makeLayer<QenN_PermuteLayer>().order = order; }

void Permute::bindOpenCl(Node& node) const { node.makeEnv<QenN_PermuteOclEnv>(); }

void ShuffleChannel::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ShuffleChannelLayer>();
  layer.groups = groups;
  layer.channelsPerGroup = safeDivide(node.input().dims.c, groups);
  layer.channelDivisor = 1;
}

void ShuffleChannel::bindOpenCl(Node& node) const { node.makeEnv<QenN_ShuffleChannelOclEnv>(); }

void Concat::bindVulkan(Node& node) const {
  if (node.output().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_ConcatQuantVkEnv>();
  } else {
    node.makeEnv<QenN_ConcatVkEnv>();
  }
  if (activation == Activation::kPrelu) addVulkanChannels(node, slopes);
}

void DepthToSpace::bindVulkan(Node& node) const {
  if (node.output().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_DepthToSpaceQuantVkEnv>();
  } else {
    node.makeEnv<QenN_DepthToSpaceVkEnv>();
  }
}

void Permute::bindVulkan(Node& node) const { node.makeEnv<QenN_PermuteVkEnv>(); }

void ShuffleChannel::bindVulkan(Node& node) const { node.makeEnv<QenN_ShuffleChannelVkEnv>(); }

}  // namespace zephyl::nn::writer
