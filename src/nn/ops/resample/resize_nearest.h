// Nearest-neighbour resize of H and W.
//
// Index rule, per axis (input length in, output length out, output index d): ratio is
// (in - 1) / (out - 1) for mode 1 with out >= 2, else in / out; the source is floor(ratio * d),
// rounded half up instead for any nonzero mode, and clamped to in - 1.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_ResizeNearestNeighborLayer {
  static constexpr ClassId kClassId = 0xC3;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kResizeNearest;
  static constexpr uint32_t kAlignCorners = 1;

  QenN_Layer base;
  uint32_t mode = 0;
  uint32_t secondFlag = 0;  // for the OpenCL kernel only
  int32_t outputHeight = 0;
  int32_t outputWidth = 0;
  // Written by every shape inference; read as divisors when neither size nor divisor is set.
  float heightRatio = 0.0F;
  float widthRatio = 0.0F;
  float heightDivisor = 0.0F;
  float widthDivisor = 0.0F;
  std::array<uint32_t, 6> reserved{};

  // Also writes the ratios of modes 0 and 1 into the layer.
  Result inferShape(const LayerView& op);
  // 2, where the net is made, for stored sizes whose output no tensor holds; writes nothing.
  Result checkStoredShape(const LayerView& op) const;
  // The output's dims by the rule, or 2 with `output` as it was.
  Result outputOf(const LayerView& op, Dims& output) const;

  float ratio(int32_t in, int32_t out) const {
    if (mode == kAlignCorners && out >= 2) {
      return static_cast<float>(in - 1) / static_cast<float>(out - 1);
    }
    return static_cast<float>(in) / static_cast<float>(out);
  }
  int32_t sourceIndex(float ratio, int32_t d, int32_t in) const {
    const float p = ratio * static_cast<float>(d);
    const auto index = static_cast<int32_t>(mode != 0 ? std::floor(p + 0.5F) : std::floor(p));
    return std::min(index, in - 1);
  }
};
static_assert(sizeof(QenN_ResizeNearestNeighborLayer) == 88);
QENN_ASSERT_OFFSET(QenN_ResizeNearestNeighborLayer, heightRatio, 48);

struct QenN_ResizeNearestNeighborCpuEnv {
  static constexpr ClassId kClassId = 0x19A;
  using Layer = QenN_ResizeNearestNeighborLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  Result init(const Op<Layer>& op) const { return op.layer.checkStoredShape(op); }
  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_ResizeNearestNeighborCpuEnv) == 36);

// Hands the kernel the layer's ratios, and the source's size in the two spare words.
struct QenN_ResizeNearestNeighborOclEnv {
  static constexpr ClassId kClassId = 0x12F;
  using Layer = QenN_ResizeNearestNeighborLayer;
  static constexpr char kKernel[] = "resize_nearest";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 34> reserved{};

  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ResizeNearestNeighborOclEnv) == 212);

}  // namespace zephyl::nn
