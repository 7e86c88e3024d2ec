// Every step-th element from a begin to an end along N, C, H and W. A negative begin or end
// counts from one past the end of its axis.
#pragma once

#include <array>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct StridedSlice {
  std::array<int32_t, 4> begins{};
  std::array<int32_t, 4> ends = {-1, -1, -1, -1};
  std::array<int32_t, 4> steps = {1, 1, 1, 1};

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
