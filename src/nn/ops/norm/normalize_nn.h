// The p-norm normalisation across channels: at every position y[c] = x[c] / (eps + sum
// |x|^p)^(1/p). The CPU computes p = 2 only; OpenCL any p.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_NormalizeNNLayer {
  static constexpr ClassId kClassId = 0x248;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kNormalizeNN;

  QenN_Layer base;
  float p = 2.0F;
  uint32_t axis = Dims::kC;  // the only one
  float eps = 1e-12F;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_NormalizeNNLayer) == 76);

struct QenN_NormalizeNNCpuEnv {
  static constexpr ClassId kClassId = 0x275;
  using Layer = QenN_NormalizeNNLayer;

  ClassTag tag;
  WorkspaceOffset scratch;  // one plane of reciprocal norms
  std::array<uint32_t, 7> reserved{};

  Result forward(const Op<Layer>& op) const;

  static size_t scratchBytes(const QenN_Tensor& input);
};
static_assert(sizeof(QenN_NormalizeNNCpuEnv) == 36);

struct QenN_NormalizeNNOclEnv {
  static constexpr ClassId kClassId = 0x340;
  using Layer = QenN_NormalizeNNLayer;
  static constexpr char kKernel[] = "normalizenn_axis_c";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_NormalizeNNOclEnv) == 204);

}  // namespace zephyl::nn
