// The input repeated along N, C, H and W.
#pragma once

#include <array>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct Tile {
  std::array<int32_t, 4> repeats = {1, 1, 1, 1};

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
