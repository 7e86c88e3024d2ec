/*
 * Fills the nodes where data enters and leaves the net. The caller's buffer is described after the
 * tensor next to it, which is the node's output for `Input` and the node's input for `Output`.
 * OpenCL also gets a staging record copied from that tensor, and Vulkan picks its environment by
 * whether the tensor is 8-bit.
 */
#include "netwriter/ops/io.h"

#include "nn/core/io_layers.h"
#include "nn/engine/cpu_input.h"
#include "nn/ops/io/io_opencl.h"
#include "nn/ops/io/io_vulkan.h"

namespace zephyl::nn::writer {
namespace {

void describeLike(CallerBuffer& caller, const QenN_Tensor& tensor) {
  const bool half = tensor.dataType == QenN_DataType::kFloat16;
  caller.dataType = half ? QenN_DataType::kFloat32 : tensor.dataType;
  caller.layout = tensor.layout;
}

// The staging record tells the planned size, and is what a staging object is made from.
void planStaging(OclIoEnv& env, const QenN_Tensor& tensor) {
  env.staging.dataType = tensor.dataType;
  env.staging.layout = tensor.layout;
  env.staging.alignment = tensor.alignment;
  env.staging.dims = tensor.dims;
}

}  // namespace

void Input::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_InputLayer>();
  const QenN_Tensor& tensor = node.output();
  describeLike(layer.caller, tensor);
  // Must follow `describeLike`, which sets the layout from the tensor and would undo this. Dims
  // with d = 1 keep plain NCHW.
  if (dims.d > 1 && tensor.layout == Layout::kNchw) layer.caller.layout = Layout::kNcdhw;
  // These are the dims the operator was given, not read from the tensor.
  layer.caller.dims = dims;
  layer.scale = tensor.scale;
  layer.zeroPoint = static_cast<uint32_t>(tensor.zeroPoint);
}

void Input::bindCpu(Node& node) const {
  // Has to come first, as the next line writes into the environment it chooses.
  node.chooseCpuEnv();
  node.env<Input_OpEnv_Neon>().plannedDims = dims;
}

void Input::bindOpenCl(Node& node) const {
  planStaging(node.makeEnv<QenN_InputOclEnv>(), node.output());
}

void Input::bindVulkan(Node& node) const {
  if (node.output().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_InputQuantVkEnv>();
  } else {
    node.makeEnv<QenN_InputVkEnv>();
  }
}

void Output::describe(Node& node) const {
  // Only the type and layout are set here, with no dims.
  describeLike(node.makeLayer<QenN_OutputLayer>().caller, node.input());
}

void Output::bindOpenCl(Node& node) const {
  planStaging(node.makeEnv<QenN_OutputOclEnv>(), node.input());
}

void Output::bindVulkan(Node& node) const {
  if (node.input().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_OutputQuantVkEnv>();
  } else {
    node.makeEnv<QenN_OutputVkEnv>();
  }
}

}  // namespace zephyl::nn::writer
