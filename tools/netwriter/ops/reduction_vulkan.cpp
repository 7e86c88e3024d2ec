#include "nn/ops/norm/reduction_vulkan.h"
#include "netwriter/ops/norm.h"

namespace zephyl::nn::writer {

void Reduction::bindVulkan(Node& node) const { node.makeEnv<QenN_ReductionVkEnv>(); }

}  // namespace zephyl::nn::writer
