// A layer whose sub-net an external runtime runs. The record only carries the runtime's choice and
// its own fields; the tensors keep the shapes that the image gives them.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

struct QenN_ExternalSubnetLayer {
  static constexpr ClassId kClassId = 0x251;
  static constexpr QenN_LayerCode kCode = QenN_LayerCode::kExternalSubnet;
  static constexpr Count kInputs = Count::atLeast(0);
  static constexpr Count kOutputs = Count::atLeast(0);

  QenN_Layer base;
  uint32_t runtimeType = 0;  // which runtime runs the sub-net; its OpEnv reads it
  // Kept for the runtime's OpEnv, which alone gives them a meaning; empty and zero by default.
  uint32_t runtimeWord = 0;
  QenN_Vector<uint32_t> runtimeVector;
  QenN_List<uint32_t> runtimeList;
  std::array<Unaligned<uint64_t>, 3> runtimeWide{};

  static Result inferShape(const LayerView& /*op*/) { return Result::kOk; }
};
static_assert(sizeof(QenN_ExternalSubnetLayer) == 84);
QENN_ASSERT_OFFSET(QenN_ExternalSubnetLayer, runtimeVector, 40);
QENN_ASSERT_OFFSET(QenN_ExternalSubnetLayer, runtimeList, 52);
QENN_ASSERT_OFFSET(QenN_ExternalSubnetLayer, runtimeWide, 60);

}  // namespace zephyl::nn
