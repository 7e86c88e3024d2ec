/*
 * Gives each of the two layers a default Vulkan OpEnv, without params or scratch.
 */
#include "nn/ops/norm/argmax_vulkan.h"
#include "netwriter/ops/norm.h"

namespace zephyl::nn::writer {

void Argmax::bindVulkan(Node& node) const { node.makeEnv<QenN_ArgmaxVkEnv>(); }
void Argmin::bindVulkan(Node& node) const { node.makeEnv<QenN_ArgMinVkEnv>(); }

}  // namespace zephyl::nn::writer
