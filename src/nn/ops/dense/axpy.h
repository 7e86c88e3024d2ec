// Axpy: out = a * X (+ Y), with one factor a for each channel of each batch item.
//
// Inputs: a (N x C x 1 x 1; only the first element of each plane is read), X, and Y optionally.
// X and Y have the output's size. Float applies the fused activation, with the slopes as the
// first param; 8-bit requantises both terms with multipliers of their own and no activation.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_AxpyLayer {
  static constexpr ClassId kClassId = 0x144;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kAxpy;
  static constexpr Count kInputs = {2, 3};
  static constexpr int32_t kDefaultShift = 22;

  QenN_Layer base;
  int32_t productMultiplier = 0;  // 8-bit: of (a - za) * (X - zx)
  int32_t addendMultiplier = 0;   // 8-bit: of (Y - zy)
  uint32_t shift = kDefaultShift;
  Activation activation = Activation::kNone;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op);
};
static_assert(sizeof(QenN_AxpyLayer) == 80);
QENN_ASSERT_OFFSET(QenN_AxpyLayer, activation, 44);

struct QenN_AxpyCpuEnv {
  static constexpr ClassId kClassId = 0x270;
  using Layer = QenN_AxpyLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported data type in Axpy.";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
  static Result mf_QenN_Axpy_Quant_OpEnv_Neon_FL(const Op<Layer>& op);
  static Result mf_QenN_Axpy_Quant_OpEnv_Neon_U8(const Op<Layer>& op);
  static Result reach(const Op<Layer>& op) { return fusedSlopesReach(op, op.layer.activation); }
};
static_assert(sizeof(QenN_AxpyCpuEnv) == 36);

}  // namespace zephyl::nn
