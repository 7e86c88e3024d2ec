// The two ends of a single-shot detector: its prior boxes, and the list of detections.
#pragma once

#include <array>
#include <vector>

#include "netwriter/node.h"

namespace zephyl::nn::writer {

// Inputs: the feature map, then the image. Sizes and steps in image pixels; a step of 0 takes the
// image's size over the map's.
struct PriorBox {
  std::vector<float> minSizes{};
  std::vector<float> maxSizes{};
  std::vector<float> aspectRatios{};
  std::array<float, 4> variances = {0.1F, 0.1F, 0.2F, 0.2F};
  float stepH = 0.0F;
  float stepW = 0.0F;
  float offset = 0.5F;
  bool clip = false;

  void describe(Node& node) const;
  void bindOpenCl(Node& node) const;
};

// Inputs: the regressions, the scores and the priors. CPU only.
struct DetectionOutput {
  int classes = 2;
  int background = 0;
  float nmsThreshold = 0.45F;
  float confidenceThreshold = 0.01F;
  int topK = 100;
  int keepTopK = 10;

  void describe(Node& node) const;
  void bindCpu(Node& node) const;
};

}  // namespace zephyl::nn::writer
