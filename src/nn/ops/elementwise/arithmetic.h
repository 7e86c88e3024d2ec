// Arithmetic operators beside eltwise and scale: the equality selection of two tensors, the mask
// of each pixel's largest channels, the math function, and layer classes of arithmetic kinds that
// exist only for their shape rules.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/memory_context.h"

namespace zephyl::nn {

// y = a where a equals b, else +0 (a NaN on either side gives 0). Both inputs have the output's
// size.
struct QenN_EqualSelectLayer {
  static constexpr ClassId kClassId = 0x1CC;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kEqualSelect;
  static constexpr Count kInputs = Count::exactly(2);

  QenN_Layer base;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_EqualSelectLayer) == 64);

struct QenN_EqualSelectCpuEnv {
  static constexpr ClassId kClassId = 0x26F;
  using Layer = QenN_EqualSelectLayer;
  static constexpr char kTypeError[] = "[ERROR] Unsupported data type in EqualSelect.";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
};
static_assert(sizeof(QenN_EqualSelectCpuEnv) == 36);

struct QenN_EqualSelectOclEnv {
  static constexpr ClassId kClassId = 0x1CE;
  using Layer = QenN_EqualSelectLayer;
  static constexpr char kKernel[] = "equal_select";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_EqualSelectOclEnv) == 204);

// 1 (bytes: 255) where a channel holds the pixel's largest value, ties marking every such channel;
// 0 elsewhere.
struct QenN_ChannelMaxMaskLayer {
  static constexpr ClassId kClassId = 0x1CF;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kChannelMaxMask;

  QenN_Layer base;
  std::array<uint32_t, 9> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_ChannelMaxMaskLayer) == 68);

struct QenN_ChannelMaxMaskCpuEnv {
  static constexpr ClassId kClassId = 0x26C;
  using Layer = QenN_ChannelMaxMaskLayer;

  ClassTag tag;
  WorkspaceOffset scratch;  // one plane of the maxima
  std::array<uint32_t, 8> reserved{};

  static size_t scratchBytes(const Op<Layer>& op);
  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_ChannelMaxMaskCpuEnv) == 40);

// A function of each element that its program defines by `function`, with one argument.
struct QenN_MathLayer {
  static constexpr ClassId kClassId = 0x130;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kMath;
  static constexpr uint32_t kObjectSize = 65;

  QenN_Layer base;
  uint32_t function = 2;
  float argument = 0.0F;
  std::array<uint32_t, 7> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_MathLayer) == 68);

// Code 6 is code 5 with an argument of -1.
struct QenN_MathOclEnv {
  static constexpr ClassId kClassId = 0x31A;
  using Layer = QenN_MathLayer;
  static constexpr char kKernel[] = "math_function";
  static constexpr uint32_t kNegatedPower = 6;  // the one code that the host rewrites

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_MathOclEnv) == 204);

// Kinds without an implementation. Their shape rules read words of their own.
struct QenN_Ternary54Layer {
  static constexpr ClassId kClassId = 0x187;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kTernary54;
  static constexpr Count kInputs = Count::exactly(3);
  static constexpr Count kOutputs = Count::atLeast(1);

  QenN_Layer base;
  uint32_t extraChannel = 0;  // nonzero: the divisor counts one more channel
  int32_t batch = 0;
  std::array<uint32_t, 3> reserved10{};
  int32_t channelsTimes = 0;  // the output's C times the divisor
  std::array<uint32_t, 8> reserved14{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_Ternary54Layer) == 88);
QENN_ASSERT_OFFSET(QenN_Ternary54Layer, channelsTimes, 52);

// An image's code 55 is the max_select_norm layer: each channel over the pixel's largest value
// and `epsilon`, cut below `threshold`, then over the pixel's sum.
struct QenN_FloatOnly55Layer {
  static constexpr ClassId kClassId = 0x19B;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kFloatOnly55;

  QenN_Layer base;
  uint32_t reserved8 = 0;
  float epsilon = 0.0F;
  float threshold = 0.0F;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyNchw(op); }
};
static_assert(sizeof(QenN_FloatOnly55Layer) == 76);
QENN_ASSERT_OFFSET(QenN_FloatOnly55Layer, threshold, 40);

// Float only. Scratch: the largest value and the sum of each pixel, one plane each. Divisions
// are exact, so results do not depend on which pixels fall in a vector's tail.
struct QenN_MaxSelectNormCpuEnv {
  static constexpr ClassId kClassId = 0x1BE;
  using Layer = QenN_FloatOnly55Layer;

  ClassTag tag;
  std::array<WorkspaceOffset, 2> scratch{};
  std::array<uint32_t, 8> reserved{};

  // Of each of the two planes.
  static size_t planeBytes(const Op<Layer>& op);
  Result forward(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_MaxSelectNormCpuEnv) == 44);
// The element-wise family's table names this CPU OpEnv so.
using max_select_norm = QenN_MaxSelectNormCpuEnv;

// Two kernels through an intermediate of the output's channels: the kept ratios, then their
// normalisation. The intermediate lies in a block of the memory context.
struct QenN_MaxSelectNormOclEnv {
  static constexpr ClassId kClassId = 0x19D;
  using Layer = QenN_FloatOnly55Layer;

  ClassTag tag;
  std::array<OclStep, 2> kernels{};
  QenN_Tensor kept{};
  int32_t block = kNoOclBlock;
  std::array<uint32_t, 31> reserved{};

  auto& steps() { return kernels; }
  std::array<BlockUse, 1> blockUses() const { return {BlockUse{block, &kept}}; }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { kept.data = nullptr; }
};
static_assert(sizeof(QenN_MaxSelectNormOclEnv) == 388);
QENN_ASSERT_OFFSET(QenN_MaxSelectNormOclEnv, kept, 37 * 4);
QENN_ASSERT_OFFSET(QenN_MaxSelectNormOclEnv, block, 65 * 4);

struct QenN_Binary103Layer {
  static constexpr ClassId kClassId = 0x31D;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kBinary103;
  static constexpr Count kInputs = Count::exactly(2);

  QenN_Layer base;
  int32_t height = 0;
  int32_t width = 0;
  std::array<uint32_t, 9> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_Binary103Layer) == 76);

struct QenN_Binary110Layer {
  static constexpr ClassId kClassId = 0x370;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kBinary110;
  static constexpr Count kInputs = Count::exactly(2);

  QenN_Layer base;
  std::array<uint32_t, 8> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_Binary110Layer) == 64);

struct QenN_BinaryParamC113Layer {
  static constexpr ClassId kClassId = 0x37C;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kBinaryParamC113;
  static constexpr Count kInputs = Count::exactly(2);

  QenN_Layer base;
  std::array<uint32_t, 2> reserved8{};
  int32_t channels = 0;
  std::array<uint32_t, 12> reserved11{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_BinaryParamC113Layer) == 92);
QENN_ASSERT_OFFSET(QenN_BinaryParamC113Layer, channels, 40);

struct QenN_Nary128Layer {
  static constexpr ClassId kClassId = 0x3F2;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kNary128;
  static constexpr Count kInputs = Count::atLeast(1);

  QenN_Layer base;
  std::array<uint32_t, 9> reserved{};

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_Nary128Layer) == 68);

}  // namespace zephyl::nn
