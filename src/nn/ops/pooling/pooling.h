// Two-dimensional pooling: the maximum or the mean of a window. A second output receives the
// position of each maximum.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/core/padding.h"

namespace zephyl::nn {

enum class PoolType : uint32_t { kMax = 0, kAverage = 1 };

// How the output size follows from the input's, and whether an average counts the pads. Styles 3
// and 4 are kRoundAsAsked too; higher ones take their size from the pad mode.
enum class PoolStyle : uint32_t {
  kRoundUp = 0,       // counts the pads
  kByPadMode = 1,     // rounds down; does not count them
  kRoundAsAsked = 2,  // by `ceil_mode` and `exclude_pad`
};

struct PoolWindow {
  int32_t kernelH = 1;
  int32_t kernelW = 1;
  int32_t strideH = 1;
  int32_t strideW = 1;

  constexpr bool operator==(const PoolWindow&) const = default;
};

struct QenN_PoolingLayer {
  static constexpr ClassId kClassId = 4;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kPooling;
  static constexpr Count kOutputs = Count::atLeast(1);

  QenN_Layer base;
  PoolStyle pool_style = PoolStyle::kRoundUp;
  PadMode pad_mode = PadMode::kExplicit;
  float pad_value = 0.0F;  // in 8-bit, the lowest byte of its bits
  uint32_t reserved44 = 0;
  PoolWindow window;
  Pads pads;
  uint32_t global_pooling = 0;  // the shape rule makes the kernel as large as the input
  PoolType pool_type = PoolType::kMax;
  uint32_t ceil_mode = 0;
  uint32_t exclude_pad = 0;
  std::array<uint32_t, 6> reserved96{};

  Result inferShape(const LayerView& op);
};

static_assert(sizeof(QenN_PoolingLayer) == 120);
QENN_ASSERT_OFFSET(QenN_PoolingLayer, window, 48);
QENN_ASSERT_OFFSET(QenN_PoolingLayer, pads, 64);
QENN_ASSERT_OFFSET(QenN_PoolingLayer, pool_type, 84);

// The layer class's constructor and its shape inference (0, or 2 when the shape is refused).
void QenN_PoolingLayer_Init(QenN_Net& net, void* layer);
Result QenN_PoolingLayer_Reshape(QenN_Net& net, Ref<QenN_Layer> layer);

using PoolingOp = Op<QenN_PoolingLayer>;

struct PoolPads {
  Pads build;    // the border to put around the input; negative where input stays unused
  Pads counted;  // the part of it that counts in the divisor of an average
};

// These two are for a layer whose shapes are known.
PoolPads mf_QenN_Pooling_GetPads(const PoolingOp& op);
// Exactly what the windows reach beyond the input on each side.
Pads poolWindowReach(const PoolingOp& op);

// Whether another layer reads the positions of the maxima, which only float on the CPU provides.
inline bool poolMaskIsRead(const PoolingOp& op) {
  return op.outputs.size() > 1 && op.output(1).useCount > 1;
}

}  // namespace zephyl::nn
