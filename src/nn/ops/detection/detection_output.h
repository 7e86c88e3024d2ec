// Detection output: decodes a detector's box regressions against its prior boxes, keeps the
// confident boxes of each class, removes overlapping ones by greedy suppression and lists the
// best: rows of image index, label, score, x1, y1, x2, y2.
//
// Inputs: the regressions (4 per prior, a channel each), the scores (classes per prior, a channel
// each) and the priors (the prior-box output). CPU, float, one image.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_DetectionOutputLayer {
  static constexpr ClassId kClassId = 0x155;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kDetectionOutput;
  static constexpr Count kInputs = Count::exactly(3);
  static constexpr int kRowValues = 7;

  QenN_Layer base;
  int32_t classes = 0;
  uint32_t unused9 = 1;
  uint32_t unused10 = 0;
  int32_t background = 0;     // a label that is never scored
  float nmsThreshold = 0.3F;  // overlaps above this suppress the lesser box
  int32_t topK = 1;           // candidates of a class that enter the suppression
  float unused14 = 1.0F;
  uint32_t unused15 = 1;
  uint32_t unused16 = 0;
  int32_t keepTopK = -1;  // rows of the result
  float confidenceThreshold = 0.0F;
  std::array<uint32_t, 10> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_DetectionOutputLayer) == 116);
QENN_ASSERT_OFFSET(QenN_DetectionOutputLayer, keepTopK, 68);
QENN_ASSERT_OFFSET(QenN_DetectionOutputLayer, confidenceThreshold, 72);

struct QenN_DetectionOutputCpuEnv {
  static constexpr ClassId kClassId = 0x17B;
  using Layer = QenN_DetectionOutputLayer;

  ClassTag tag;
  std::array<WorkspaceOffset, 2> scratch{};  // the main area, and the boxes' areas
  std::array<uint32_t, 8> reserved{};

  static std::array<size_t, 2> scratchBytes(const Op<Layer>& op);
  Result forward(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_DetectionOutputCpuEnv) == 44);

}  // namespace zephyl::nn
