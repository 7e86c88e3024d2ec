// The same elements under other dims.
#pragma once

#include <array>

#include "netwriter/node.h"
#include "nn/core/tensor.h"

namespace zephyl::nn::writer {

// Targets N, C, H, W: 0 keeps the input's, -1 takes what the others leave. `channelLast` counts
// the elements in N, H, W, C order.
struct Reshape {
  std::array<int32_t, 4> nchw = {0, -1, 1, 1};
  bool channelLast = false;
  // Multiplies the output's C, or becomes the output's D when `volume`; -1 infers it.
  int32_t depth = 1;
  bool volume = false;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// N x C x H x W into N x CHW x 1 x 1.
struct Flatten {
  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
