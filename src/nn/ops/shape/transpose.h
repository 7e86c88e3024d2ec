// Transpose reorders the axes of a tensor: output axis k is input axis perm[k].
//
// Four-dimensional tensors number their axes N, C, H, W and leave perm[4] at 0. Five-dimensional
// ones number them in memory order: N, C, D, H, W.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_TransposeLayer {
  static constexpr ClassId kClassId = 0x8B;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kTranspose;

  QenN_Layer base;
  std::array<uint32_t, 2> unused{};
  std::array<int32_t, 5> perm{};
  uint32_t reserved60 = 0;
  std::array<int32_t, 4> viewExtents{};  // for implementations that move whole blocks
  std::array<uint32_t, 8> reserved80{};

  // 4 or 5; 0 if `perm` is no arrangement of the axes.
  int axisCount() const;

  // The output's dims for a valid `perm`. Four axes leave the depth as it is in `output`.
  Dims permuted(const Dims& input, Dims output) const;

  Result inferShape(const LayerView& op) const;
};

static_assert(sizeof(QenN_TransposeLayer) == 112);
QENN_ASSERT_OFFSET(QenN_TransposeLayer, perm, 40);
QENN_ASSERT_OFFSET(QenN_TransposeLayer, viewExtents, 64);

// Five-dimensional tensors on the CPU. Elements are copied bit for bit and row padding is left
// alone. A permutation of other than five axes, or output dims that do not follow from it, give
// kBadArgument.
struct QenN_Transpose5DCpuEnv {
  static constexpr ClassId kClassId = 0x367;
  using Layer = QenN_TransposeLayer;

  ClassTag tag;
  std::array<uint32_t, 9> reserved{};

  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_Transpose5DCpuEnv) == 40);

}  // namespace zephyl::nn
