// Softmax along the channels, the height or the width.
#pragma once

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct Softmax {
  int axis = Dims::kC;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
