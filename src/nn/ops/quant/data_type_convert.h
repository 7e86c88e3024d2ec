// Float to int32, for accelerators that take integer tensors.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_DataTypeConvertLayer {
  static constexpr ClassId kClassId = 0x27C;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kDataTypeConvert;
  static constexpr uint32_t kFloatToInt32 = 4;  // the only conversion offered

  QenN_Layer base;
  // Forward refuses every value but kFloatToInt32, so the default 0 does not run.
  uint32_t mode = 0;
  std::array<uint32_t, 7> reserved{};
  uint32_t last = 0;

  static Result inferShape(const LayerView& op) { return copyDims(op); }
};
static_assert(sizeof(QenN_DataTypeConvertLayer) == 68);

struct QenN_DataTypeConvertCpuEnv {
  static constexpr ClassId kClassId = 0x41D;
  using Layer = QenN_DataTypeConvertLayer;

  ClassTag tag;
  std::array<uint32_t, 8> unused{};

  // Converts whole planes in one flat loop, padding included, so the input must already lie in the
  // plain CPU form. Values outside the int32 range saturate.
  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_DataTypeConvertCpuEnv) == 36);

}  // namespace zephyl::nn
