// Three-dimensional pooling, as an operation of a graph.
//
//   graph.add(Pooling3D{.type = QenN_Pooling3DLayer::kAverage, .kernel = {2, 2, 2},
//                       .stride = {2, 2, 2}}, volume);
#pragma once

#include <cstdint>

#include "netwriter/node.h"
#include "nn/ops/volume/pooling3d.h"

namespace zephyl::nn::writer {

struct Pooling3D {
  uint32_t type = QenN_Pooling3DLayer::kMax;
  Extent3 kernel{1, 1, 1};
  Extent3 stride{1, 1, 1};
  uint32_t style = pool3d_style::kRoundUp;  // also how an average counts pads
  PadMode padMode = PadMode::kExplicit;     // for the pad-mode rule
  Pads3 pads{};
  float padValue = 0.0F;  // in an 8-bit layer, the byte that pads hold in an average
  bool global = false;
  bool ceilMode = false;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
  void bindOpenCl(Node& node) const;
};

}  // namespace zephyl::nn::writer
