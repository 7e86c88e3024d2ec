// One function of each element (nn/ops/elementwise/unary_function.h). What a function does not
// use is ignored; on 8-bit nets the integer fields stand in for the float ones.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "netwriter/node.h"
#include "nn/ops/elementwise/unary_function.h"

namespace zephyl::nn::writer {

struct Unary {
  UnaryFunction function = UnaryFunction::kRelu;
  std::vector<float> slopes{};  // prelu: one for each channel
  std::vector<float> upper{};   // clamp: one for each channel
  std::vector<float> lower{};
  float alpha = 0.0F;  // elu, HardSigmoid
  float beta = 0.0F;   // HardSigmoid

  // 8-bit: prelu's slopes and the factor above the zero point, hardswish's A and G, both over
  // 2^shift (hardswish: 2^t); sigmoid's and tanh's output for each input byte.
  std::vector<int32_t> byteSlopes{};
  int32_t positive = 0;
  int32_t scale = 0;
  int32_t gate = 0;
  int32_t shift = 0;
  std::array<uint8_t, 256> table{};

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
