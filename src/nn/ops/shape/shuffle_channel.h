// Channel shuffle: channel j of group i becomes channel j * groups + i.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_ShuffleChannelLayer {
  static constexpr ClassId kClassId = 0x3A;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kShuffleChannel;

  QenN_Layer base;
  int32_t groups = 1;
  std::array<uint32_t, 2> unused{};
  // OpenCL takes the geometry from these two; they must say C / groups and 1.
  int32_t channelsPerGroup = 0;
  int32_t channelDivisor = 0;
  std::array<uint32_t, 6> reserved{};

  static Result inferShape(const LayerView& op) { return copyNchw(op); }
};
static_assert(sizeof(QenN_ShuffleChannelLayer) == 76);
QENN_ASSERT_OFFSET(QenN_ShuffleChannelLayer, channelsPerGroup, 44);

struct QenN_ShuffleChannelCpuEnv {
  static constexpr ClassId kClassId = 0x103;
  using Layer = QenN_ShuffleChannelLayer;

  ClassTag tag;

  static Result forwardFloat(const Op<Layer>& op);
  static Result forwardU8(const Op<Layer>& op);
};

struct QenN_ShuffleChannelOclEnv {
  static constexpr ClassId kClassId = 0x120;
  using Layer = QenN_ShuffleChannelLayer;
  static constexpr char kKernel[] = "shuffle_channel";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_ShuffleChannelOclEnv) == 204);

}  // namespace zephyl::nn
