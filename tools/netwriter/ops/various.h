// Operations that OpenCL alone runs, on a layer that keeps the dims they are given.
#pragma once

#include <cstdint>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

struct Softplus {
  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

// The k largest values along H and their rows: two outputs, with H = k.
struct TopK {
  int k = 1;
  uint32_t axis = Dims::kH;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
