// Padding around planes or volumes.
#pragma once

#include "netwriter/node.h"
#include "nn/core/padding.h"

namespace zephyl::nn::writer {

// `fourSided` makes the layer that pads N, C, H and W only.
struct Pad {
  QenN_PadType type = QenN_PadType::kConstant;
  float value = 0.0F;
  PadPair n{};
  PadPair c{};
  PadPair h{};  // top, bottom
  PadPair w{};  // left, right
  PadPair d{};  // front, back
  bool fourSided = false;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
