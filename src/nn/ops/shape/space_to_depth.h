// Space-to-depth: each block x block neighbourhood of pixels becomes block² channels of one pixel.
// Mode 0 puts the position in the block outside the input channel (c + position x C), mode 1
// inside it (c x block² + position).
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_SpaceToDepthLayer {
  static constexpr ClassId kClassId = 0x441;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kSpaceToDepth;
  static constexpr uint32_t kLastMode = 1;

  QenN_Layer base;
  uint32_t unused = 0;
  int32_t block = 1;
  uint32_t selector = 0;  // must be 0
  uint32_t mode = 0;
  std::array<uint32_t, 7> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_SpaceToDepthLayer) == 76);
QENN_ASSERT_OFFSET(QenN_SpaceToDepthLayer, mode, 44);

struct QenN_SpaceToDepthCpuEnv {
  static constexpr ClassId kClassId = 0x412;
  using Layer = QenN_SpaceToDepthLayer;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_SpaceToDepthCpuEnv) == 36);

struct QenN_SpaceToDepthOclEnv {
  static constexpr ClassId kClassId = 0x123;
  using Layer = QenN_SpaceToDepthLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static const char* kernelName(const Op<Layer>& op) {
    return op.layer.block == 2 ? "space2depth" : "space2depth_common";
  }
  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_SpaceToDepthOclEnv) == 204);

// Block 2 in mode 0, of one batch item only.
struct QenN_SpaceToDepthOclEnv2 {
  static constexpr ClassId kClassId = 0x2BB;
  using Layer = QenN_SpaceToDepthLayer;
  static constexpr char kKernel[] = "space2depth";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_SpaceToDepthOclEnv2) == 204);

}  // namespace zephyl::nn
