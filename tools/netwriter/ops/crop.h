// A rectangle cut out of every channel; past the input's edges the edge repeats.
#pragma once

#include <cstdint>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct Crop {
  int32_t left = 0;
  int32_t top = 0;
  int32_t height = 1;
  int32_t width = 1;

  void describe(Node& node) const;
  void bindVulkan(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
