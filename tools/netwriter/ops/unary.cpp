/*
 * Turns one elementwise function into a layer, a device env and the params it needs. The layer
 * carries the scalars and byte tables, while slopes and clamp bounds become params when the node
 * is bound. The CPU and OpenCL bindings share one routine for those params; Vulkan packs its own.
 * Describing accepts functions that a device lacks, so an unsupported pair is refused only at
 * binding.
 */
#include "netwriter/ops/unary.h"

#include "netwriter/vulkan_params.h"
#include "nn/ops/elementwise/unary.h"
#include "nn/ops/elementwise/unary_vulkan.h"

namespace zephyl::nn::writer {
namespace {

using enum UnaryFunction;

// Adds params for prelu and clamp alone; for the other functions it does nothing, so callers need
// not check first. The output's dims and data type must be set by then.
void addParams(const Unary& op, Node& node) {
  const int channels = node.output().dims.c;
  if (op.function == kPrelu) {
    if (node.output().dataType == QenN_DataType::kUint8) {
      // The 8-bit slopes are stored as 32-bit integers in a plain vector whose length is that of
      // byteSlopes, not the channel count.
      node.addTypedParam(std::as_bytes(std::span(op.byteSlopes)), QenN_DataType::kInt32,
                         {.n = static_cast<int>(op.byteSlopes.size())}, Layout::kVector);
    } else {
      node.addChannelParam(op.slopes, channels);
    }
  } else if (op.function == kClamp) {
    // Nothing but the order tells the two bounds apart here: upper first, then lower, as in
    // bindVulkan.
    node.addChannelParam(op.upper, channels);
    node.addChannelParam(op.lower, channels);
  }
}

}  // namespace

void Unary::describe(Node& node) const {
  switch (function) {
    case kRelu:
      node.makeLayer<QenN_ReluLayer>();
      break;
    case kRelu6:
      node.makeLayer<QenN_Relu6Layer>();
      break;
    case kPrelu: {
      auto& layer = node.makeLayer<QenN_PReluLayer>();
      layer.positive = positive;
      layer.shift = shift;
      break;
    }
    case kSigmoid:
      node.makeLayer<QenN_SigmoidLayer>().table = table;
      break;
    case kTanh:
      node.makeLayer<QenN_TanhLayer>().table = table;
      break;
    case kHardSwish: {
      auto& layer = node.makeLayer<QenN_HardSwishLayer>();
      layer.scale = scale;
      layer.gate = gate;
      layer.shift = shift;
      break;
    }
    case kHardSigmoid: {
      auto& layer = node.makeLayer<QenN_HardSigmoidLayer>();
      layer.alpha = alpha;
      layer.beta = beta;
      break;
    }
    case kElu:
      node.makeLayer<QenN_EluLayer>().alpha = alpha;
      break;
    case kClamp:
      node.makeLayer<QenN_ClampLayer>();
      break;
  }
}

void Unary::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  addParams(*this, node);
}

void Unary::bindOpenCl(Node& node) const {
  switch (function) {
    case kRelu:
      node.makeEnv<QenN_ReluOclEnv>();
      break;
    case kPrelu:
      node.makeEnv<QenN_PReluOclEnv>();
      break;
    case kSigmoid:
      node.makeEnv<QenN_SigmoidOclEnv>();
      break;
    case kTanh:
      node.makeEnv<QenN_TanhOclEnv>();
      break;
    case kHardSwish:
      node.makeEnv<QenN_HardSwishOclEnv>();
      break;
    case kHardSigmoid:
      node.makeEnv<QenN_HardSigmoidOclEnv>();
      break;
    case kElu:
      node.makeEnv<QenN_EluOclEnv>();
      break;
    case kClamp:
      node.makeEnv<QenN_ClampOclEnv>();
      break;
    case kRelu6:
      // Thrown before any param is added. Relu6 does have a Vulkan env, so the two devices differ
      // in what they take.
      throw Error("relu6 has no OpenCL form", Result::kUnsupported);
  }
  addParams(*this, node);
}

// 8-bit nets: the sigmoid only, which the shader computes from the tensors' scales.
void Unary::bindVulkan(Node& node) const {
  // Returns before the switch below, so an 8-bit node gets neither a float env nor float params.
  if (node.output().dataType == QenN_DataType::kUint8) {
    require(function == kSigmoid, "only the sigmoid has an 8-bit Vulkan form");
    node.makeEnv<QenN_SigmoidQuantVkEnv>();
    return;
  }
  switch (function) {
    case kPrelu:
      node.makeEnv<QenN_PReluVkEnv>();
      // Empty slopes become zeros; any other count than the output's channels throws. Six slopes
      // are padded to eight values, two whole texels.
      addVulkanChannels(node, slopes);
      return;
    case kRelu6:
      node.makeEnv<QenN_Relu6VkEnv>();
      return;
    case kSigmoid:
      node.makeEnv<QenN_SigmoidVkEnv>();
      return;
    case kTanh:
      node.makeEnv<QenN_TanhVkEnv>();
      return;
    case kHardSwish:
      node.makeEnv<QenN_HardSwishVkEnv>();
      return;
    case kElu:
      node.makeEnv<QenN_EluVkEnv>();
      return;
    case kClamp:
      node.makeEnv<QenN_ClampVkEnv>();
      addVulkanChannels(node, upper);
      addVulkanChannels(node, lower);
      return;
    case kRelu:
    case kHardSigmoid:
      throw Error("this function has no Vulkan form", Result::kUnsupported);
  }
}

}  // namespace zephyl::nn::writer
