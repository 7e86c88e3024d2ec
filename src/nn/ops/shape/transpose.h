// Transpose reorders the axes of a tensor: output axis k is input axis perm[k].
//
// Four-dimensional tensors number their axes N, C, H, W and leave perm[4] at 0. Five-dimensional
// ones number them in memory order: N, C, D, H, W.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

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

// Planar tensors on the CPU, any arrangement of four axes, bytes also of five. Five float axes
// move whole blocks through the view of `viewExtents` (A, B, and the rows and columns of a
// block): (0, 2, 1, 3, 4) turns extents 0 x 1 into 1 x 0 with blocks of 2 x 3 elements,
// (0, 1, 2, 4, 3) extents 2 x 3 with blocks of 0 x 1. Other float arrangements give
// kBadArgument, and so does a view larger than either tensor's batch.
struct QenN_TransposeCpuEnv {
  static constexpr ClassId kClassId = 0x1C1;
  using Layer = QenN_TransposeLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported Data Type (%d).\n";

  ClassTag tag;
  std::array<uint32_t, 9> reserved{};

  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_TransposeCpuEnv) == 40);

// `mode` names the kernel: kSwapRows swaps rows and columns (input W x H); kSwapPlanes and
// kViewPlanes turn a batch's planes, a x b, into b x a, with (a, b) the input's (D, C) or the
// layer's view extents (3, 2); kPermute runs the permute kernel, for four axes that keep N.
struct QenN_TransposeOclEnv {
  static constexpr ClassId kClassId = 0x124;
  using Layer = QenN_TransposeLayer;
  enum Mode : uint32_t { kViewPlanes = 0, kSwapRows = 1, kSwapPlanes = 2, kPermute = 9 };

  ClassTag tag;
  OclStep kernel;
  uint32_t mode = kPermute;
  std::array<uint32_t, 31> reserved{};

  const char* kernelName(const Op<Layer>& /*op*/) const {
    if (mode == kSwapRows) return "transpose_axis_hw";
    return mode == kViewPlanes || mode == kSwapPlanes ? "transpose_axis_c" : "permute";
  }
  Result prepare(const Op<Layer>& op);

  // The mode whose kernel computes `perm`, for the writer.
  static Mode modeFor(const std::array<int32_t, 5>& perm);
};
static_assert(sizeof(QenN_TransposeOclEnv) == 204);
QENN_ASSERT_OFFSET(QenN_TransposeOclEnv, mode, 76);

}  // namespace zephyl::nn
