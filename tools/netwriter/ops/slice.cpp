#include "netwriter/ops/slice.h"

#include <algorithm>

#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/slice.h"

namespace zephyl::nn::writer {

void Slice::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_SliceLayer>();
  require(points.size() <= layer.points.size(), "a slice takes at most ten points");
  layer.axis = axis;
  layer.pieces = pieces;
  std::copy(points.begin(), points.end(), layer.points.begin());
}

void Slice::bindVulkan(Node& node) const { node.makeEnv<QenN_SliceVkEnv>(); }
void Slice::bindOpenCl(Node& node) const { node.makeEnv<QenN_SliceOclEnv>(); }

}  // namespace zephyl::nn::writer
