// Instance, group and layer normalisation: every statistic (a channel plane, or a group of
// consecutive channels) is brought to zero mean and unit variance, then scaled, shifted and
// activated. y = (x - mean) / sqrt(var + eps) * weight[c] + bias[c], with the biased variance.
//
// Statistics are kept as the mean and 1 / sqrt(var + eps), also in an external buffer. Index rule:
// statistic s of batch item n covers the planes (n * C + c) * D + d with c * D + d in
// [s * perStatistic, (s + 1) * perStatistic), perStatistic = C * D / G (G = C for instance norm).
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/activation.h"
#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

inline constexpr uint32_t kAffineParams = 4;  // the layer's flag: weight and bias params present

struct QenN_InstanceNormLayer {
  static constexpr ClassId kClassId = 0xCE;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kInstanceNorm;

  QenN_Layer base;
  float eps = 0.0F;
  uint32_t affine = 0;  // kAffineParams: param 0 is the weight, param 1 the bias (or both one)
  Activation activation = Activation::kNone;  // prelu takes its slopes from the last param
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyNchw(op); }
};
static_assert(sizeof(QenN_InstanceNormLayer) == 76);
QENN_ASSERT_OFFSET(QenN_InstanceNormLayer, activation, 40);

// Groups of C / G consecutive channels share their statistics. G must divide C.
struct QenN_GroupNormLayer {
  static constexpr ClassId kClassId = 0x132;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kGroupNorm;

  QenN_Layer base;
  float eps = 0.0F;
  uint32_t groups = 1;
  uint32_t affine = 0;  // kAffineParams, as in instance norm
  Activation activation = Activation::kNone;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_GroupNormLayer) == 80);
QENN_ASSERT_OFFSET(QenN_GroupNormLayer, activation, 44);

// Instance norm of input 0, then act((norm * weight + bias) * input 1 + input 2).
struct QenN_InstanceNormMadLayer {
  static constexpr ClassId kClassId = 0x347;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kInstanceNormMad;
  static constexpr Count kInputs = Count::exactly(3);

  QenN_Layer base;
  uint32_t mode = 0;  // only 0 is computed
  float eps = 0.0F;
  uint32_t unused40 = 0;
  Activation activation = Activation::kNone;  // prelu takes its slopes from param 2
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_InstanceNormMadLayer) == 80);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadLayer, activation, 44);

struct QenN_InstanceNormCpuEnv {
  static constexpr ClassId kClassId = 0x1DD;
  using Layer = QenN_InstanceNormLayer;
  static constexpr char kTypeError[] = "[ERROR] The data type is wrong.";

  ClassTag tag;
  // Means (bytes for 8-bit data, floats otherwise), and variances or 8-bit scale factors.
  std::array<WorkspaceOffset, 2> scratch{};
  std::array<uint32_t, 8> reserved{};

  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;

  // 2 for an affine layer without the weight and bias that it names, or with fewer than a float
  // for every channel that the float path reads.
  static Result reach(const Op<Layer>& op);

  static size_t scratchBytes(const Dims& dims) { return sizeof(float) * dims.c; }
};
static_assert(sizeof(QenN_InstanceNormCpuEnv) == 44);

// The 16.16 factor of the 8-bit path, saturated so that (x - mean) * K fits 32 bits for every
// byte difference. k is 1 / (sqrt(var + eps) * output scale) and may be infinite.
int32_t instanceNormFactor(double k);

}  // namespace zephyl::nn
