#include "netwriter/ops/reshape.h"

#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/reshape.h"

namespace zephyl::nn::writer {

void Reshape::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ReshapeLayer>();
  layer.nchw = nchw;
  layer.order = channelLast ? Layout::kNhwc : volume ? Layout::kNcdhw : Layout::kNchw;
  layer.depth = depth;
}

void Reshape::bindCpu(Node& node) const {
  const size_t bytes = QenN_ReshapeCpuEnv::scratchBytes(node.op<QenN_ReshapeLayer>());
  if (node.chooseCpuEnv() == QenN_Reshape5DCpuEnv::kClassId) {
    node.reserveScratch(node.env<QenN_Reshape5DCpuEnv>().scratch, bytes);
  } else {
    node.reserveScratch(node.env<QenN_ReshapeCpuEnv>().scratch, bytes);
  }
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
