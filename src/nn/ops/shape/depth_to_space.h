// Depth-to-space: block x block channels become a block x block neighbourhood of one channel.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

// Which input channel gives position p = dy * block + dx of output channel c.
enum class DepthOrder : uint32_t {
  kDcr = 0,  // p * C + c
  kCrd = 1,  // c * block * block + p
};

struct QenN_DepthToSpaceLayer {
  static constexpr ClassId kClassId = 0x8D;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kDepthToSpace;

  QenN_Layer base;
  uint32_t unused = 0;
  int32_t block = 1;
  uint32_t selector = 0;  // 0 or 1; nothing depends on which
  DepthOrder order = DepthOrder::kDcr;
  std::array<uint32_t, 7> reserved{};

  Result inferShape(const LayerView& op) const;
};
static_assert(sizeof(QenN_DepthToSpaceLayer) == 76);
QENN_ASSERT_OFFSET(QenN_DepthToSpaceLayer, order, 44);

// The DCR order only with a block of 2.
struct QenN_DepthToSpaceCpuEnv {
  static constexpr ClassId kClassId = 0x1CB;
  using Layer = QenN_DepthToSpaceLayer;
  static constexpr char kTypeError[] = "[ERROR]: Unsupported data type in depth2space.";

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forwardFloat(const Op<Layer>& op);
};
static_assert(sizeof(QenN_DepthToSpaceCpuEnv) == 36);

struct QenN_DepthToSpaceOclEnv {
  static constexpr ClassId kClassId = 0x115;
  using Layer = QenN_DepthToSpaceLayer;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  static const char* kernelName(const Op<Layer>& op) {
    return op.layer.block == 2 ? "depth2space" : "depth2space_common";
  }
  Result prepare(const Op<Layer>& op);
};

// It hands its kernel no order, and so serves only DCR with a block of 2.
struct QenN_DepthToSpaceOclEnv2 {
  static constexpr ClassId kClassId = 0x2BA;
  using Layer = QenN_DepthToSpaceLayer;
  static constexpr char kKernel[] = "depth2space";

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};

}  // namespace zephyl::nn
