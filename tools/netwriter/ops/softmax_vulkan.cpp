/*
 * Binding a softmax for Vulkan makes its env and adds no params.
 */
#include "nn/ops/norm/softmax_vulkan.h"
#include "netwriter/ops/softmax.h"

namespace zephyl::nn::writer {

void Softmax::bindVulkan(Node& node) const { node.makeEnv<QenN_SoftmaxVkEnv>(); }

}  // namespace zephyl::nn::writer
