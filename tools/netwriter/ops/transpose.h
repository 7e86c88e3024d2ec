// The transpose, as an operation of a graph.
#pragma once

#include <array>
#include <cstdint>

#include "netwriter/node.h"
#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/transpose.h"

namespace zephyl::nn::writer {

struct Transpose {
  std::array<int32_t, 5> perm{};  // as in the layer

  void describe(Node& node) const { node.makeLayer<QenN_TransposeLayer>().perm = perm; }
  void bindVulkan(Node& node) const { node.makeEnv<QenN_TransposeVkEnv>(); }
};

}  // namespace zephyl::nn::writer
