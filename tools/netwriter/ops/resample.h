// Operations that change the size of an image.
#pragma once

#include "netwriter/node.h"

namespace zephyl::nn::writer {

// The size comes from a second input, else from `height` and `width`, else from `factor`. Only
// the first and the last follow a reshape.
struct ResizeBilinear {
  int height = 0;
  int width = 0;
  float factor = 2.0F;
  bool alignCorners = false;
  bool halfPixel = false;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
