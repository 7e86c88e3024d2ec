// Layer classes that an image may hold but that no back end computes: parameters and a shape rule.
// With them, the two OpEnvs that do nothing.
#pragma once

#include <array>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_NoShape12Layer {
  static constexpr ClassId kClassId = 0x28;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kNoShape12;
  static constexpr Count kInputs = Count::atLeast(0);
  static constexpr Count kOutputs = Count::atLeast(0);

  QenN_Layer base;
  std::array<uint32_t, 9> reserved{};

  static Result inferShape(const LayerView& /*op*/) { return Result::kOk; }
};
static_assert(sizeof(QenN_NoShape12Layer) == 68);

struct QenN_ShapeFromParams32Layer {
  static constexpr ClassId kClassId = 0xB9;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kShapeFromParams32;

  QenN_Layer base;
  int32_t mode = 2;
  std::array<uint32_t, 4> reserved{};
  std::array<int32_t, 4> nchw = {1, 1, 1, 1};

  Result inferShape(const LayerView& op) const;
};
QENN_ASSERT_OFFSET(QenN_ShapeFromParams32Layer, nchw, 52);

struct QenN_SetWidth82Layer {
  static constexpr ClassId kClassId = 0x2B4;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kSetWidth82;

  QenN_Layer base;
  uint32_t reserved8 = 0;
  int32_t width = 0;
  std::array<uint32_t, 9> reserved10{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_SetWidth82Layer) == 76);

struct QenN_SetHw84Layer {
  static constexpr ClassId kClassId = 0x2B6;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kSetHw84;

  QenN_Layer base;
  std::array<uint32_t, 7> reserved8{};
  int32_t height = 0;
  int32_t width = 0;
  std::array<uint32_t, 8> reserved17{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_SetHw84Layer) == 100);
QENN_ASSERT_OFFSET(QenN_SetHw84Layer, height, 60);

struct QenN_BatchToSpaceLayer {
  static constexpr ClassId kClassId = 0x2B8;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kBatchToSpace;

  QenN_Layer base;
  int32_t block = 1;
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_BatchToSpaceLayer) == 68);

struct QenN_SpaceToBatchLayer {
  static constexpr ClassId kClassId = 0x2B9;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kSpaceToBatch;

  QenN_Layer base;
  int32_t block = 1;
  std::array<uint32_t, 9> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_SpaceToBatchLayer) == 72);

struct QenN_DualOutput114Layer {
  static constexpr ClassId kClassId = 0x37D;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kDualOutput114;
  static constexpr Count kOutputs = Count::exactly(2);

  QenN_Layer base;
  int32_t axis = 0;  // must be set to the channel axis
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_DualOutput114Layer) == 68);

template <ClassId Id>
struct QenN_EmptyEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = QenN_Layer;

  ClassTag tag;
};

}  // namespace zephyl::nn
