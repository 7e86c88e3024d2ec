// Gather: entries picked along one axis by a second input of indices. With an index list the
// output's coordinate along the axis is replaced by list[that coordinate]; element-wise, by the
// index tensor's element at the output's position. Indices outside the axis are refused.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"
#include "nn/gpu/opencl/arguments.h"

namespace zephyl::nn {

struct QenN_GatherLayer {
  static constexpr ClassId kClassId = 0x443;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kGather;
  static constexpr Count kInputs = Count::exactly(2);
  static constexpr uint32_t kIndexList = 1;

  QenN_Layer base;
  int32_t axis = 0;  // N, C, H, W
  Layout layout = Layout::kNchw;
  uint32_t indexMode = 0;
  std::array<uint32_t, 7> reserved{};

  Result inferShape(const LayerView& op) const;
  // Channel-last data, which no OpEnv reads.
  bool channelLast() const { return layout == Layout::kNhwc || toInt(layout) == 19; }
};
static_assert(sizeof(QenN_GatherLayer) == 72);
QENN_ASSERT_OFFSET(QenN_GatherLayer, indexMode, 40);

// Float data, 32-bit integer indices.
struct QenN_GatherCpuEnv {
  static constexpr ClassId kClassId = 0x41C;
  using Layer = QenN_GatherLayer;

  ClassTag tag;
  WorkspaceOffset scratch;
  std::array<uint32_t, 8> reserved{};

  static Result forward(const Op<Layer>& op);
};
static_assert(sizeof(QenN_GatherCpuEnv) == 40);

// Float or half data; indices of the net's float type or 32-bit integers. The kernel clamps an
// index into the axis, which only the CPU can report.
struct QenN_GatherOclEnv {
  static constexpr ClassId kClassId = 0x378;
  using Layer = QenN_GatherLayer;
  static constexpr char kKernel[] = "gather";
  static constexpr bool kMixedTypes = true;

  ClassTag tag;
  OclStep kernel;
  std::array<uint32_t, 32> reserved{};

  Result prepare(const Op<Layer>& op);
};
static_assert(sizeof(QenN_GatherOclEnv) == 204);

}  // namespace zephyl::nn
