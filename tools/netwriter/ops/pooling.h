// Pooling, as an operation of a graph. With two outputs, the second holds the positions of the
// maxima.
//
//   graph.add(Pooling{.type = PoolType::kAverage, .window = {2, 2, 2, 2}}, x);
//   graph.add(Pooling{.type = PoolType::kAverage, .global = true}, x);
#pragma once

#include "netwriter/node.h"
#include "nn/ops/pooling/pooling.h"

namespace zephyl::nn::writer {

struct Pooling {
  PoolType type = PoolType::kMax;
  PoolWindow window{};  // kernel height and width, then the strides
  bool global = false;
  PoolStyle style = PoolStyle::kByPadMode;
  PadMode padMode = PadMode::kExplicit;
  Pads pads{};
  float padValue = 0.0F;  // in an 8-bit layer, the byte
  bool ceilMode = false;
  bool excludePad = false;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
