// Each block x block neighbourhood of pixels into block² channels; mode 1 puts the position in
// the block inside the channel.
#pragma once

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct SpaceToDepth {
  int block = 2;
  uint32_t mode = 0;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
