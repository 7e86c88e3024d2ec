/*
 * Copies a crop's rectangle into its layer record and creates the Vulkan or OpenCL environment; no
 * params or buffers are added here.
 */
#include "netwriter/ops/crop.h"

#include "nn/ops/shape/crop.h"
#include "nn/ops/shape/move_vulkan.h"

namespace zephyl::nn::writer {

void Crop::describe(Node& node) const {
  QenN_CropLayer& layer = node.makeLayer<QenN_CropLayer>();
  layer.left = left;
  layer.top = top;
  layer.height = height;
  layer.width = width;
}

void Crop::bindVulkan(Node& node) const { node.makeEnv<QenN_CropVkEnv>(); }
void Crop::bindOpenCl(Node& node) const { node.makeEnv<QenN_CropOclEnv>(); }

}  // namespace zephyl::nn::writer
