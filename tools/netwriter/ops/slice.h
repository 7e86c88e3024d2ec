// Consecutive pieces of one input along an axis, one for each output. CPU, OpenCL and Vulkan.
#pragma once

#include <vector>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

// `points` are where the pieces after the first begin; none splits the axis evenly.
struct Slice {
  int axis = Dims::kC;
  int pieces = 2;
  std::vector<int32_t> points{};

  void describe(Node& node) const;
  void bindVulkan(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
