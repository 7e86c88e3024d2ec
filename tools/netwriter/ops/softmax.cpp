#include "netwriter/ops/softmax.h"

#include "nn/ops/norm/softmax.h"
#include "nn/ops/norm/softmax_quant_vulkan.h"
#include "nn/ops/norm/softmax_vulkan.h"

namespace zephyl::nn::writer {

void Softmax::describe(Node& node) const { node.makeLayer<QenN_SoftmaxLayer>().axis = axis; }

void Softmax::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  if (node.input().dataType == QenN_DataType::kUint8) {
    node.layer<QenN_SoftmaxLayer>().fillExponentials(node.input().scale);
  }
  const size_t bytes = QenN_SoftmaxCpuEnv::scratchBytes(node.op<QenN_SoftmaxLayer>());
  for (WorkspaceOffset& area : node.env<QenN_SoftmaxCpuEnv>().scratch) {
    node.reserveScratch(area, bytes);
  }
}

void Softmax::bindOpenCl(Node& node) const { node.makeEnv<QenN_SoftmaxOclEnv>(); }

void Softmax::bindVulkan(Node& node) const {
  if (node.output().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_SoftmaxQuantVkEnv>();
  } else {
    node.makeEnv<QenN_SoftmaxVkEnv>();
  }
}

}  // namespace zephyl::nn::writer
