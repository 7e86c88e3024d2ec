/*
 * Gives a grid sample node its Vulkan environment, without further settings.
 */
#include "nn/ops/resample/grid_sample_vulkan.h"
#include "netwriter/ops/resample.h"

namespace zephyl::nn::writer {

void GridSample::bindVulkan(Node& node) const { node.makeEnv<QenN_GridSampleVkEnv>(); }

}  // namespace zephyl::nn::writer
