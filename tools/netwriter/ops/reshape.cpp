#include "netwriter/ops/reshape.h"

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

}  // namespace zephyl::nn::writer
