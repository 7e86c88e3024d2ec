// Reduction over the channels, over H and W together, or over one of them, keeping the reduced
// axes with size 1. Index rule: output (n, c', y', x') gathers the inputs whose kept coordinates
// equal it; the mean divides the sum by their count.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

enum class ReductionType : uint32_t { kMean = 0, kSum = 1, kMax = 5, kMin = 6 };

struct QenN_ReductionLayer {
  static constexpr ClassId kClassId = 0xE8;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kReduction;

  QenN_Layer base;
  ReductionType type = ReductionType::kMean;
  // Which axes go. For 4-D inputs: N, C, H, W, 0; for 5-D ones N, C, D, H, W.
  std::array<uint32_t, 5> axes{};
  std::array<uint32_t, 9> reserved{};

  Result inferShape(const LayerView& op) const;
  bool overChannels() const { return axes == std::array<uint32_t, 5>{0, 1, 0, 0, 0}; }
  bool overPlane() const { return axes == std::array<uint32_t, 5>{0, 0, 1, 1, 0}; }
};
static_assert(sizeof(QenN_ReductionLayer) == 92);
QENN_ASSERT_OFFSET(QenN_ReductionLayer, axes, 36);

struct QenN_ReductionCpuEnv {
  static constexpr ClassId kClassId = 0x112;
  using Layer = QenN_ReductionLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  Result forward(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_ReductionCpuEnv) == 36);

// An input of a layout other than NCHW gives kUnsupported with a line; else the output becomes
// NCHW. No class binds it.
Result mf_QenN_Reduction_CheckLayout(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer);

// Over the channels, or as a global pooling over each plane.
struct QenN_ReductionOclEnv {
  static constexpr ClassId kClassId = 0x13C;
  using Layer = QenN_ReductionLayer;
  static constexpr uint32_t kOverPlane = 0;
  static constexpr uint32_t kOverChannels = 1;

  ClassTag tag;
  OclStep kernel;
  uint32_t mode = kOverChannels;  // chosen by the writer
  float scale = 1.0F;             // what the kernels multiply their sum by
  std::array<uint32_t, 30> reserved{};

  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ReductionOclEnv) == 204);
QENN_ASSERT_OFFSET(QenN_ReductionOclEnv, mode, 76);

}  // namespace zephyl::nn
