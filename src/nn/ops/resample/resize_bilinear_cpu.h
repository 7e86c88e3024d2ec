// The bilinear resize on the CPU, for float and 8-bit tensors. Input and output must agree in
// batch and channels (kBadArgument).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "nn/ops/resample/resize_bilinear.h"

namespace zephyl::nn {

struct QenN_ResizeBilinearCpuEnv {
  static constexpr ClassId kClassId = 0x104;
  using Layer = QenN_ResizeBilinearLayer;

  ClassTag tag;
  ParamOffset storedTable;  // used as it is, for whatever size the output has
  // Where every forward builds the table; none selects the stored one. Unlike other scratch it
  // counts from the start of the workspace, and init leaves it alone.
  WorkspaceOffset builtTable;
  std::array<uint32_t, 7> reserved{};

  Result init(const Op<Layer>& op) const { return op.layer.checkStoredShape(op); }
  Result forward(const Op<Layer>& op) const;

  static size_t tableBytes(const Dims& output);
};
static_assert(sizeof(QenN_ResizeBilinearCpuEnv) == 40);

// Builds the float table once, in a range of the param block, and makes it the stored table.
// kNoMemory if the block has no such range to spare.
Result mf_QenN_ResizeBilinear_BuildFloatTable(QenN_Net& net, Ref<QenN_OpEnv> env,
                                              Ref<QenN_Layer> layer);

}  // namespace zephyl::nn
