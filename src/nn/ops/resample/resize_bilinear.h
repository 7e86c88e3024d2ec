// The bilinear resize layer, and the rule by which every back end places its samples.
//
// The output's size comes from a second input if there is one; else from the fixed size if either
// of its sides is set; else from the divisors, of which 0.5 doubles an axis.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_ResizeBilinearLayer {
  static constexpr ClassId kClassId = 0x75;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kResizeBilinear;
  static constexpr Count kInputs = {1, 2};
  static constexpr uint32_t kObjectSize = 81;

  QenN_Layer base;
  uint32_t iAlignCorners = 0;  // the corner pixels of input and output coincide
  uint32_t iHalfPixel = 0;     // position d samples at (d + 0.5) * ratio - 0.5, not at d * ratio
  int32_t outputHeight = 0;
  int32_t outputWidth = 0;
  uint8_t reserved48 = 0;
  Unaligned<float> heightDivisor;
  Unaligned<float> widthDivisor;
  Unaligned<float> depthDivisor;
  Unaligned<int32_t> outputDepth = 1;  // 0 stands for 1
  std::array<uint8_t, 16> reserved65{};

  Result inferShape(const LayerView& op) const;
  // 2, where the net is made, for stored sizes whose output no tensor holds.
  Result checkStoredShape(const LayerView& op) const;
  // The output's dims by the rule, or 2 with `output` as it was.
  Result outputOf(const LayerView& op, Dims& output) const;

  // Source positions per destination position along one axis.
  float ratio(int32_t inputLength, int32_t outputLength) const {
    const int32_t ends = iAlignCorners != 0 && outputLength >= 2 ? 1 : 0;
    return static_cast<float>(inputLength - ends) / static_cast<float>(outputLength - ends);
  }
};

QENN_ASSERT_OFFSET(QenN_ResizeBilinearLayer, outputHeight, 40);
QENN_ASSERT_OFFSET(QenN_ResizeBilinearLayer, heightDivisor, 49);
QENN_ASSERT_OFFSET(QenN_ResizeBilinearLayer, outputDepth, 61);

}  // namespace zephyl::nn
