// The index of the largest (argmax) or smallest (argmin) value along the channels (mode 1), along
// the width (mode 3), or over the depth, height and width of each channel (mode 7).
//
// Index rule: ties go to the first index in memory order; mode 1 writes at (n, 0, y, x), mode 3 at
// (n, c, y, 0), mode 7 writes the coordinates (d, h, w) at (n, c, 0, 0..2).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

enum class ArgAxis : uint32_t { kChannels = 1, kWidth = 3, kVolume = 7 };

Result inferArgShape(const LayerView& op, ArgAxis mode);

template <ClassId Id, QenN_LayerCode Code>
struct ArgLayer {
  static constexpr ClassId kClassId = Id;
  static constexpr QenN_LayerCode kCode = Code;

  QenN_Layer base;
  ArgAxis mode{};
  std::array<uint32_t, 8> reserved{};

  Result inferShape(const LayerView& op) const { return inferArgShape(op, mode); }
};

using QenN_ArgmaxLayer = ArgLayer<0x341, QenN_LayerCode::kArgmax>;
using QenN_ArgminLayer = ArgLayer<0x35D, QenN_LayerCode::kArgmin>;
static_assert(sizeof(QenN_ArgmaxLayer) == 68);

// Float input; int32 or float indices.
struct QenN_ArgMaxCpuEnv {
  static constexpr ClassId kClassId = 0x3E7;
  using Layer = QenN_ArgmaxLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  Result forward(const Op<Layer>& op) const;
};
static_assert(sizeof(QenN_ArgMaxCpuEnv) == 36);

template <class ArgLayerType, ClassId Id, bool Largest>
struct ArgOclEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = ArgLayerType;
  static constexpr bool kMixedTypes = true;  // float data, integer or float indices

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

using QenN_ArgmaxOclEnv = ArgOclEnv<QenN_ArgmaxLayer, 0x343, true>;
using QenN_ArgminOclEnv = ArgOclEnv<QenN_ArgminLayer, 0x369, false>;
static_assert(sizeof(QenN_ArgmaxOclEnv) == 204);

}  // namespace zephyl::nn
