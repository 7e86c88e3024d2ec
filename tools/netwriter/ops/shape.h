// Operations that move elements without computing new ones.
#pragma once

#include <vector>

#include "netwriter/node.h"
#include "nn/core/activation.h"
#include "nn/ops/shape/depth_to_space.h"
#include "nn/ops/shape/permute.h"

namespace zephyl::nn::writer {

// The inputs and then the constant, if it has values. On OpenCL a constant rules out prelu.
struct Concat {
  int axis = Dims::kC;
  Activation activation = Activation::kNone;
  std::vector<float> slopes{};
  std::vector<float> constant{};
  Dims constantDims{};
  // 8-bit: input i counts multipliers[i] / 2^shift.
  std::vector<int32_t> multipliers{};
  int32_t shift = 22;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;  // at most five inputs
};

struct DepthToSpace {
  int block = 2;
  DepthOrder order = DepthOrder::kDcr;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

struct Permute {
  AxisOrder order = {0, 2, 3, 1};

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

struct ShuffleChannel {
  int groups = 2;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
