/*
 * Copies the block size and mode into the layer; both device bindings then only make an env, and
 * neither env is handed the two settings here.
 */
#include "netwriter/ops/space_to_depth.h"

#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/space_to_depth.h"

namespace zephyl::nn::writer {

void SpaceToDepth::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_SpaceToDepthLayer>();
  layer.block = block;
  layer.mode = mode;
}

void SpaceToDepth::bindOpenCl(Node& node) const { node.makeEnv<QenN_SpaceToDepthOclEnv>(); }

void SpaceToDepth::bindVulkan(Node& node) const { node.makeEnv<QenN_SpaceToDepthVkEnv>(); }

}  // namespace zephyl::nn::writer
