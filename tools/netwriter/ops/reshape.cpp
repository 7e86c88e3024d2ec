#include "netwriter/ops/reshape.h"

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

}  // namespace zephyl::nn::writer
