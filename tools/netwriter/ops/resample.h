// Operations that change the size of an image.
#pragma once

#include <vector>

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
  int depth = 0;  // the output depth of a volume; 0 keeps a depth of 1

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

// The size comes from `height` and `width`, else from the divisors (0.5 doubles an axis).
struct ResizeNearest {
  int height = 0;
  int width = 0;
  float heightDivisor = 0.5F;
  float widthDivisor = 0.5F;
  uint32_t mode = 0;  // 1 aligns the corners; any nonzero mode rounds to the nearest index

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

struct Upsample {
  float scale = 1.0F;
  int factor = 2;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

// On OpenCL only, and there for the factors 2, 2, 2 alone.
struct Upsample3d {
  int depthFactor = 2;
  int heightFactor = 2;
  int widthFactor = 2;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

// Inputs: the data and the mask of output positions.
struct Unpooling {
  int heightFactor = 2;
  int widthFactor = 2;
  int heightReduction = 0;
  int widthReduction = 0;

  void describe(Node& node) const;
};

// On OpenCL only. The grid is the second input, or `grid` of `gridDims` when there is one input:
// (N, result H, result W, 2) or (N, result D, result H, result W, 3) as N, C, H, W (and D).
struct GridSample {
  uint32_t nearest = 0;
  uint32_t padding = 0;  // zeros, border, reflection
  bool alignCorners = false;
  std::vector<float> grid{};
  Dims gridDims{};

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
  void bindVulkan(Node& node) const;
};

}  // namespace zephyl::nn::writer
