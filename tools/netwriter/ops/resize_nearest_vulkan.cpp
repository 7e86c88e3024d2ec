#include "nn/ops/resample/resize_nearest_vulkan.h"
#include "netwriter/ops/resample.h"

namespace zephyl::nn::writer {

void ResizeNearest::bindVulkan(Node& node) const {
  node.makeEnv<QenN_ResizeNearestNeighborVkEnv>();
}

}  // namespace zephyl::nn::writer
