#include "netwriter/ops/reshape.h"

#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/reshape.h"

namespace zephyl::nn::writer {

void Reshape::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ReshapeLayer>();
  layer.nchw = nchw;
  layer.order = channelLast ? Layout::kNhwc : Layout::kNchw;
}

void Reshape::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  auto& env = node.env<QenN_ReshapeCpuEnv>();
  node.reserveScratch(env.scratch, QenN_ReshapeCpuEnv::scratchBytes(node.op<QenN_ReshapeLayer>()));
}

void Reshape::bindOpenCl(Node& node) const { node.makeEnv<QenN_ReshapeOclEnv>(); }

void Flatten::describe(Node& node) const { node.makeLayer<QenN_FlattenLayer>(); }

void Flatten::bindOpenCl(Node& node) const { node.makeEnv<QenN_FlattenOclEnv>(); }

void Reshape::bindVulkan(Node& node) const {
  if (node.output().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_ReshapeQuantVkEnv>();
  } else {
    node.makeEnv<QenN_ReshapeVkEnv>();
  }
}

void Flatten::bindVulkan(Node& node) const { node.makeEnv<QenN_FlattenVkEnv>(); }

}  // namespace zephyl::nn::writer
