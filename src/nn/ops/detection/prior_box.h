// Prior boxes: the anchors of a single-shot detector, a fixed set for every position of a feature
// map, normalised to the image, then their variances. They depend on the two inputs' sizes only.
//
// Output (1, 2, positions x boxes x 4, 1): channel 0 holds x1, y1, x2, y2 of each box, channel 1
// the four variances of the same box.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_PriorBoxLayer {
  static constexpr ClassId kClassId = 0x3F;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kPriorBox;
  static constexpr Count kInputs = Count::exactly(2);  // the feature map, then the image
  static constexpr int kMaxSizes = 30;
  enum Param : int { kMinSizes, kMaxSizesParam, kAspectRatios };  // on OpenCL

  QenN_Layer base;
  int32_t imageHeight = 0;  // 0: the image input's
  int32_t imageWidth = 0;
  float stepH = 0.0F;  // in image pixels; 0: the image's size over the feature map's
  float stepW = 0.0F;
  std::array<float, 4> variances{};
  int32_t varianceCount = 0;  // 1 serves all four values
  std::array<float, kMaxSizes> minSizes{};
  int32_t minCount = 0;
  std::array<float, kMaxSizes> maxSizes{};  // one for each minimum size, if any
  int32_t maxCount = 0;
  std::array<float, kMaxSizes> aspectRatios{};  // a ratio of 1 adds no box
  int32_t ratioCount = 0;
  float offset = 0.5F;  // of a box's centre within its cell
  int32_t boxesPerPosition = 0;
  uint32_t flag = 1;
  uint32_t clip = 0;  // nonzero: every value into 0 to 1
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;

  // The boxes that the sizes and ratios make at each position; -1 when a count exceeds its list.
  int boxesFromSizes() const;
};
static_assert(sizeof(QenN_PriorBoxLayer) == 488);
QENN_ASSERT_OFFSET(QenN_PriorBoxLayer, minSizes, 68);
QENN_ASSERT_OFFSET(QenN_PriorBoxLayer, aspectRatios, 316);
QENN_ASSERT_OFFSET(QenN_PriorBoxLayer, boxesPerPosition, 444);
QENN_ASSERT_OFFSET(QenN_PriorBoxLayer, clip, 452);

struct QenN_PriorBoxCpuEnv {
  static constexpr ClassId kClassId = 0x17A;
  using Layer = QenN_PriorBoxLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_PriorBoxCpuEnv) == 36);

// Reads the minimum sizes, maximum sizes and ratios from params 0 to 2, each its count long.
struct QenN_PriorBoxOclEnv {
  static constexpr ClassId kClassId = 0x11B;
  using Layer = QenN_PriorBoxLayer;
  static constexpr char kKernel[] = "priorbox";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_PriorBoxOclEnv) == 204);

}  // namespace zephyl::nn
