// Two tensors joined along C with their channels interleaved.
#pragma once

#include <array>
#include <cstdint>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct ShuffleChannelConcat {
  int32_t axis = 1;
  std::array<int32_t, 8> multipliers{};  // 8-bit: input i counts multipliers[i] / 2^shift
  int32_t shift = 22;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
