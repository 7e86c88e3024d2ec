// Entries picked along an axis by a second input of indices.
#pragma once

#include "netwriter/node.h"

namespace zephyl::nn::writer {

// `list`: the indices run along the axis and stand for its every position; otherwise they have
// the output's dims.
struct Gather {
  int axis = Dims::kC;
  bool list = true;
  bool channelLast = false;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
