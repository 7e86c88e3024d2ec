// The input's channels followed by `added` channels of one value.
#pragma once

#include <cstdint>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct ConstExpand {
  float fill = 0.0F;
  int32_t added = 1;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
