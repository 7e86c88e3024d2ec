// The transpose, as an operation of a graph.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "netwriter/node.h"
#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/transpose.h"

namespace zephyl::nn::writer {

struct Transpose {
  std::array<int32_t, 5> perm{};  // as in the layer
  std::array<int32_t, 4> viewExtents{};
  // The OpenCL kernel; by default the one that computes `perm`.
  std::optional<QenN_TransposeOclEnv::Mode> openClMode = std::nullopt;

  void describe(Node& node) const {
    auto& layer = node.makeLayer<QenN_TransposeLayer>();
    layer.perm = perm;
    layer.viewExtents = viewExtents;
  }
  void bindOpenCl(Node& node) const {
    node.makeEnv<QenN_TransposeOclEnv>().mode =
        openClMode.value_or(QenN_TransposeOclEnv::modeFor(perm));
  }
  void bindVulkan(Node& node) const { node.makeEnv<QenN_TransposeVkEnv>(); }
};

}  // namespace zephyl::nn::writer
