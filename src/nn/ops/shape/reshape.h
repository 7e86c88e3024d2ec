// Reshape and flatten: the same elements in the same order under other dims. Reshape's order is
// N, C, H, W, or N, H, W, C when `order` is the channel-last layout code. Two shape-only kinds
// stand beside them: dims from the layer's words, and a split into two outputs of one size.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

// A target of 0 keeps the input's dim; -1 marks the ones that take what the others leave.
struct QenN_ReshapeLayer {
  static constexpr ClassId kClassId = 0x25;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kReshape;
  static constexpr bool kInPlace = true;
  static constexpr int32_t kInferred = -1;

  QenN_Layer base;
  std::array<int32_t, 4> nchw = {1, 1, 1, 1};
  Layout order = Layout::kNchw;  // kNhwc: channel-last order; 5-D codes: the output keeps a D
  int32_t depth = 1;             // multiplies the output's C, or becomes its D
  std::array<uint32_t, 7> reserved{};

  Result inferShape(const LayerView& op) const;
  bool channelLast() const { return order == Layout::kNhwc; }
};
static_assert(sizeof(QenN_ReshapeLayer) == 84);
QENN_ASSERT_OFFSET(QenN_ReshapeLayer, order, 48);

struct QenN_FlattenLayer {
  static constexpr ClassId kClassId = 0x1E;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kFlatten;
  static constexpr bool kInPlace = true;
  static constexpr uint32_t kObjectSize = 69;

  QenN_Layer base;
  std::array<uint32_t, 10> reserved{};

  static Result inferShape(const LayerView& op);
};
static_assert(sizeof(QenN_FlattenLayer) == 72);

struct QenN_ShapeFromParamsLayer {
  static constexpr ClassId kClassId = 0xB5;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kShapeFromParams30;
  static constexpr bool kInPlace = true;

  QenN_Layer base;
  std::array<int32_t, 4> nchw = {1, 1, 1, 1};
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_ShapeFromParamsLayer) == 80);

struct QenN_Split2Layer {
  static constexpr ClassId kClassId = 0x373;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kSplit2;
  static constexpr Count kOutputs = Count::exactly(2);

  QenN_Layer base;
  int32_t axis = 0;  // of N, C, H, W, D
  int32_t size = 0;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_Split2Layer) == 72);

// The same buffer for input and output is refused. Scratch: the input's elements, dense.
struct QenN_ReshapeCpuEnv {
  static constexpr ClassId kClassId = 0xFE;
  using Layer = QenN_ReshapeLayer;

  ClassTag tag;
  WorkspaceOffset scratch;

  static size_t scratchBytes(const Op<Layer>& op);
  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_ReshapeCpuEnv) == 8);

// Between a four-dimensional tensor and a five-dimensional one (either way round), keeping the
// N, C, D, H, W order of the elements. Refuses the same buffer, and any other pair of layouts.
struct QenN_Reshape5DCpuEnv {
  static constexpr ClassId kClassId = 0x365;
  using Layer = QenN_ReshapeLayer;

  ClassTag tag;
  WorkspaceOffset scratch;

  static size_t scratchBytes(const Op<Layer>& op) { return QenN_ReshapeCpuEnv::scratchBytes(op); }
  Result forwardFloat(const Op<Layer>& op) const;
  Result forwardU8(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_Reshape5DCpuEnv) == 8);

// Refuses the same buffer for input and output.
struct QenN_FlattenCpuEnv {
  static constexpr ClassId kClassId = 0xFC;
  using Layer = QenN_FlattenLayer;

  ClassTag tag;

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};
static_assert(sizeof(QenN_FlattenCpuEnv) == 4);

struct QenN_FlattenOclEnv {
  static constexpr ClassId kClassId = 0x117;
  using Layer = QenN_FlattenLayer;
  static constexpr char kKernel[] = "reshape_chw";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_FlattenOclEnv) == 204);

struct QenN_ReshapeOclEnv {
  static constexpr ClassId kClassId = 0x11D;
  using Layer = QenN_ReshapeLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static const char* kernelName(const Op<Layer>& op) {
    return op.layer.channelLast() ? "reshape_hwc" : "reshape_chw";
  }
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ReshapeOclEnv) == 204);

}  // namespace zephyl::nn
