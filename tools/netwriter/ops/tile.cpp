/*
 * Stores the repeat counts in the layer; the OpenCL and Vulkan bindings make their envs without
 * settings of their own.
 */
#include "netwriter/ops/tile.h"

#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/tile.h"

namespace zephyl::nn::writer {

void Tile::describe(Node& node) const { node.makeLayer<QenN_TileLayer>().repeats = repeats; }

void Tile::bindOpenCl(Node& node) const { node.makeEnv<QenN_TileOclEnv>(); }

void Tile::bindVulkan(Node& node) const { node.makeEnv<QenN_TileVkEnv>(); }

}  // namespace zephyl::nn::writer
