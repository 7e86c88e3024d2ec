// Operations on single elements. `slopes` has one value for each channel, and only prelu needs it.
#pragma once

#include <vector>

#include "netwriter/node.h"
#include "nn/ops/elementwise/eltwise.h"

namespace zephyl::nn::writer {

// Of two or more inputs. With more than two on OpenCL, the first must have the output's size.
struct Eltwise {
  EltwiseOperation operation = EltwiseOperation::kSum;
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};
  // 8-bit: input i counts multipliers[i] / 2^shift.
  std::vector<int32_t> multipliers{};
  int32_t shift = 22;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// x * scale + bias. Both have a value for each channel, or both for each element; none means 1 or
// 0.
struct Scale {
  std::vector<float> scale{};
  std::vector<float> bias{};
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};
  // 8-bit nets, one value per channel: the factors in Q-shift (int32), or bytes with a zero point
  // that count times `multiplier`; and int32 biases added after the shift.
  std::vector<int32_t> byteScale{};
  std::vector<int32_t> byteBias{};
  QenN_DataType scaleType = QenN_DataType::kInt32;
  int32_t scaleZeroPoint = 0;
  int32_t multiplier = 0;
  int32_t shift = 0;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;  // a value for each channel, float nets only
};

}  // namespace zephyl::nn::writer
