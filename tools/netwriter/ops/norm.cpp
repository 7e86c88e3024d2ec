#include "netwriter/ops/norm.h"

#include "nn/ops/norm/instance_norm.h"
#include "nn/ops/norm/normalize.h"
#include "nn/ops/norm/normalize_nn.h"

namespace zephyl::nn::writer {

void InstanceNorm::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_InstanceNormLayer>();
  layer.eps = eps;
  layer.affine = weight.empty() ? 0 : kAffineParams;
  layer.activation = activation;
}

void InstanceNorm::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  const int channels = node.output().dims.c;
  if (!weight.empty()) {
    node.addChannelParam(weight, channels);
    node.addChannelParam(bias, channels);
  }
  node.addSlopes(activation, slopes);
  const size_t bytes = QenN_InstanceNormCpuEnv::scratchBytes(node.output().dims);
  for (WorkspaceOffset& area : node.env<QenN_InstanceNormCpuEnv>().scratch) {
    node.reserveScratch(area, bytes);
  }
}

void GroupNorm::describe(Node& node) const {
  node.makeLayer<QenN_GroupNormLayer>().groups = groups;
}

void Normalize::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_NormalizeLayer>();
  layer.mean = mean;
  layer.scale = scale;
}

void NormalizeNN::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_NormalizeNNLayer>();
  layer.p = p;
  layer.eps = eps;
}

void NormalizeNN::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  node.reserveScratch(node.env<QenN_NormalizeNNCpuEnv>().scratch,
                      QenN_NormalizeNNCpuEnv::scratchBytes(node.input()));
}

void Reduction::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ReductionLayer>();
  layer.type = type;
  layer.axes = axes;
}

void Reduction::bindOpenCl(Node& node) const {
  const bool overPlane = node.layer<QenN_ReductionLayer>().overPlane();
  node.makeEnv<QenN_ReductionOclEnv>().mode =
      overPlane ? QenN_ReductionOclEnv::kOverPlane : QenN_ReductionOclEnv::kOverChannels;
}

void Argmax::describe(Node& node) const { node.makeLayer<QenN_ArgmaxLayer>().mode = mode; }

}  // namespace zephyl::nn::writer
