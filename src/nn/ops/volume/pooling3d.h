// Three-dimensional pooling: the maximum or the mean of a depth x height x width window of a
// five-dimensional tensor, with pads on all six faces. `pool_style` picks both the size rule and,
// on the CPU, how an average counts pads and the rounded-up tail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/core/padding.h"
#include "nn/ops/volume/conv3d.h"

namespace zephyl::nn {

// Averages: style 0 counts pads but not the tail that rounding up adds; style 1 (the pad-mode
// rule) counts input positions only; any other style counts pads and rounds as `ceil_mode` says.
namespace pool3d_style {
inline constexpr uint32_t kRoundUp = 0;
inline constexpr uint32_t kByPadMode = 1;
inline constexpr uint32_t kAsAskedFirst = 2;  // 2 to 4: by `ceil_mode`
inline constexpr uint32_t kAsAskedLast = 4;
}  // namespace pool3d_style

struct QenN_Pooling3DLayer {
  static constexpr ClassId kClassId = 0x252;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kPooling3d;
  static constexpr Count kOutputs = Count::atLeast(1);

  // Only 0 (max) and 1 (average) are computed; every back end refuses others.
  static constexpr uint32_t kMax = 0;
  static constexpr uint32_t kAverage = 1;

  QenN_Layer base;
  uint32_t pool_style = 0;
  PadMode pad_mode = PadMode::kExplicit;
  float pad_value = 0.0F;  // 8-bit averages take its lowest byte
  uint32_t reserved44 = 0;
  // All zero after construction: a zero stride gives an extent of 1.
  Extent3 kernel{};
  Extent3 stride{};
  int32_t pad_front = 0;
  int32_t pad_top = 0;
  int32_t pad_left = 0;
  int32_t pad_bottom = 0;
  int32_t pad_right = 0;
  int32_t pad_back = 0;
  uint32_t global_pooling = 0;  // the shape rule makes the kernel the whole input volume
  uint32_t pool_type = kMax;
  uint32_t ceil_mode = 0;  // styles 2 to 4
  std::array<uint32_t, 9> reserved108{};

  Result inferShape(const LayerView& op);
  // What shape inference does before the size rule: a global layer's kernel becomes the input
  // volume, and the pad-mode style takes its pads from the pad mode.
  void resolveWindow(const Dims& input);
  // The size rule over the words as they stand; 2 for a negative word or no window.
  Result outputOf(const Dims& input, Dims& output) const;
  // 0 when the stored words give the stored output from the stored input.
  Result checkStoredWindow(const LayerView& op) const;

  Pads3 pads() const {
    return {{pad_front, pad_back}, {pad_top, pad_bottom}, {pad_left, pad_right}};
  }
  uint8_t padByte() const { return static_cast<uint8_t>(std::bit_cast<uint32_t>(pad_value)); }
};

static_assert(sizeof(QenN_Pooling3DLayer) == 144);
QENN_ASSERT_OFFSET(QenN_Pooling3DLayer, pad_value, 40);
QENN_ASSERT_OFFSET(QenN_Pooling3DLayer, kernel, 48);
QENN_ASSERT_OFFSET(QenN_Pooling3DLayer, stride, 60);
QENN_ASSERT_OFFSET(QenN_Pooling3DLayer, pad_front, 72);
QENN_ASSERT_OFFSET(QenN_Pooling3DLayer, pad_back, 92);
QENN_ASSERT_OFFSET(QenN_Pooling3DLayer, global_pooling, 96);
QENN_ASSERT_OFFSET(QenN_Pooling3DLayer, pool_type, 100);
QENN_ASSERT_OFFSET(QenN_Pooling3DLayer, ceil_mode, 104);

using Pooling3DOp = Op<QenN_Pooling3DLayer>;

// The layer class's constructor (every parameter 0, the class tag set) and its shape slot (0, or
// 2 for a layer it cannot size), under their own names.
void QenN_Pooling3DLayer_Init(QenN_Net& net, void* layer);
Result QenN_Pooling3DLayer_Reshape(QenN_Net& net, Ref<QenN_Layer> layer);

struct QenN_Pooling3DCpuEnv {
  static constexpr ClassId kClassId = 0x364;
  using Layer = QenN_Pooling3DLayer;

  ClassTag tag;
  WorkspaceOffset scratch;
  uint32_t scratch_bytes = 0;  // what the plan set aside; a call that needs more fails

  // 2 unless the stored window gives the stored output and the padded copy and packing buffer
  // fit a tensor's extents, so that no forward sizes them past what an int holds.
  Result init(const Pooling3DOp& op) const;
  Result forward(const Pooling3DOp& op) const;

  // The padded copy of one batch item and the packing buffer behind it.
  static size_t scratchBytes(const Pooling3DOp& op);
};
static_assert(sizeof(QenN_Pooling3DCpuEnv) == 12);

}  // namespace zephyl::nn
