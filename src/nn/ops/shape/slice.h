// Slice: one input cut along an axis into consecutive pieces, one for each output. The points
// give where each piece after the first begins; without points the axis is split evenly.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_SliceLayer {
  static constexpr ClassId kClassId = 0x34;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kSlice;
  static constexpr Count kOutputs = {1, 10};
  static constexpr int kMaxPieces = 10;

  QenN_Layer base;
  int32_t axis = 0;  // N, C, H, W; for 5-D inputs N, C, D, H, W
  std::array<int32_t, kMaxPieces> points{};
  std::array<int32_t, kMaxPieces> sizes{};  // along the axis, from the shape rule
  int32_t outer = 0;                        // elements before and after the axis, likewise
  int32_t inner = 0;
  int32_t pieces = 0;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op);

  // The dims word of the axis; -1 for an axis outside N to W.
  int axisWord(const Dims& input) const;
};
static_assert(sizeof(QenN_SliceLayer) == 160);
QENN_ASSERT_OFFSET(QenN_SliceLayer, pieces, 124);

// C, H or W pieces of 4-D tensors.
struct QenN_SliceCpuEnv {
  static constexpr ClassId kClassId = 0xFF;
  using Layer = QenN_SliceLayer;

  ClassTag tag;

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_SliceCpuEnv) == 4);

// K outputs by K - 1 kernels, the mirror of the concat chain: kernel 0 writes output 0 and
// output 1, each later one the next output. Two to seventeen outputs; others give kBadArgument.
struct QenN_SliceOclEnv {
  static constexpr ClassId kClassId = 0x122;
  using Layer = QenN_SliceLayer;
  static constexpr int kMaxOutputs = 17;

  ClassTag tag;
  std::array<OclStep, kMaxOutputs - 1> kernels{};
  std::array<uint32_t, 12> reserved289{};
  int32_t axis = 0;  // from init: N, C, D, H, W
  std::array<uint32_t, 31> reserved{};

  auto& steps() { return kernels; }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { axis = 0; }
};
static_assert(sizeof(QenN_SliceOclEnv) == 1332);
QENN_ASSERT_OFFSET(QenN_SliceOclEnv, axis, 301 * 4);

}  // namespace zephyl::nn
