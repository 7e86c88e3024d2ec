// Strided slice: every step-th element from a begin up to an end, on up to five axes. Each of the
// five slots names an axis (N, C, H, W, D; for 5-D tensors N, C, D, H, W) or none, and that axis's
// begin, end and step sit at its own index. A negative begin or end counts from one past the end.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_StridedSliceLayer {
  static constexpr ClassId kClassId = 0x440;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kStridedSlice;
  static constexpr Count kOutputs = Count::atLeast(1);
  static constexpr int32_t kNoAxis = -1;

  QenN_Layer base;
  std::array<int32_t, 5> axes = {kNoAxis, kNoAxis, kNoAxis, kNoAxis, kNoAxis};
  std::array<int32_t, 5> begins{};
  std::array<int32_t, 5> ends{};
  std::array<int32_t, 5> steps = {1, 1, 1, 1, 1};
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;

  // Where the output starts in the input and how far apart its elements lie there, by dims word:
  // begins normalised into the input, 0 and 1 on axes that no slot names. Fails on a begin outside
  // the input or a step below 1.
  struct Window {
    Dims begin;
    Dims step;
  };
  Result window(const QenN_Tensor& input, Window& window) const;
};
static_assert(sizeof(QenN_StridedSliceLayer) == 144);
QENN_ASSERT_OFFSET(QenN_StridedSliceLayer, steps, 92);

// Takes a part of C alone, or of H and W, or of H alone; other cuts answer kUnsupported.
struct QenN_StridedSliceCpuEnv {
  static constexpr ClassId kClassId = 0x40A;
  using Layer = QenN_StridedSliceLayer;
  static constexpr char kTypeError[] = "[ERROR]: Unsupported DataType in StrideSlice.";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_StridedSliceCpuEnv) == 36);

struct QenN_StridedSliceOclEnv {
  static constexpr ClassId kClassId = 0x31B;
  using Layer = QenN_StridedSliceLayer;
  static constexpr char kKernel[] = "strided_slice";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_StridedSliceOclEnv) == 204);

}  // namespace zephyl::nn
