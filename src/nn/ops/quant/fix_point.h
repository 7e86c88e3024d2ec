// Between the CPU's tensors and an accelerator's: fixPoint turns float or 8-bit values into 8-bit
// or int32 ones in the accelerator's form (arrangement.h), or only rearranges them; unfixPoint
// (io/unfix_point.h) is its inverse. Both work on their layer's first input and output.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/ops/io/unfix_point.h"

namespace zephyl::nn {

struct QenN_FixPointLayer {
  static constexpr ClassId kClassId = 0x263;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kFixPoint;
  static constexpr uint32_t kAddsBorder = 4;

  QenN_Layer base;
  uint32_t multiplier = 1;  // int32 results are value x multiplier
  uint32_t mode = 0;
  uint8_t borderTop = 0;
  uint8_t borderBottom = 0;
  uint8_t borderLeft = 0;
  uint8_t borderRight = 0;
  std::array<uint32_t, 6> reserved{};

  Result inferShape(const LayerView& op) const {
    Dims dims = op.input().dims;
    if (mode == kAddsBorder) {
      dims.h += borderTop + borderBottom;
      dims.w += borderLeft + borderRight;
    }
    op.output().dims = dims;
    return Result::kOk;
  }
};
static_assert(sizeof(QenN_FixPointLayer) == 68);
QENN_ASSERT_OFFSET(QenN_FixPointLayer, borderTop, 40);

// What a mode asks for; the modes of one group behave alike, whichever accelerator they name.
enum class FixedPointMode {
  kConvert,      // 0, 1, 5: change the type into or out of the accelerator's form
  kChannelLast,  // 2: N, C, H, W to packed N, H, W, C, or back
  kPack,         // 3: drop the CPU form's padding, or add it back
  kShare,        // 8, 9, 10: take the other tensor's memory when the forms agree
  kUnsupported,
};
FixedPointMode fixedPointMode(int64_t mode);

struct QenN_FixPointCpuEnv {
  static constexpr ClassId kClassId = 0x2BE;
  using Layer = QenN_FixPointLayer;

  ClassTag tag;
  std::array<uint32_t, 8> unused{};

  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_FixPointCpuEnv) == 36);

struct QenN_UnFixPointCpuEnv {
  static constexpr ClassId kClassId = 0x2BF;
  using Layer = QenN_UnfixPointLayer;

  ClassTag tag;
  std::array<uint32_t, 8> unused{};

  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_UnFixPointCpuEnv) == 36);

}  // namespace zephyl::nn
