#include "nn/ops/resample/resize_bilinear_vulkan.h"
#include "netwriter/ops/resample.h"

namespace zephyl::nn::writer {

void ResizeBilinear::bindVulkan(Node& node) const { node.makeEnv<QenN_ResizeBilinearVkEnv>(); }

}  // namespace zephyl::nn::writer
