#include "netwriter/ops/pooling3d.h"

#include <bit>

#include "imgcore/numeric.h"

namespace zephyl::nn::writer {

void Pooling3D::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_Pooling3DLayer>();
  const bool bytes = node.input().dataType == QenN_DataType::kUint8;
  layer.pool_style = style;
  layer.pad_mode = padMode;
  layer.pad_value =
      bytes ? std::bit_cast<float>(uint32_t{saturateCast<uint8_t>(padValue)}) : padValue;
  layer.kernel = kernel;
  layer.stride = stride;
  layer.pad_front = pads.d.before;
  layer.pad_back = pads.d.after;
  layer.pad_top = pads.h.before;
  layer.pad_bottom = pads.h.after;
  layer.pad_left = pads.w.before;
  layer.pad_right = pads.w.after;
  layer.global_pooling = global ? 1 : 0;
  layer.pool_type = type;
  layer.ceil_mode = ceilMode ? 1 : 0;
}

void Pooling3D::bindCpu(Node& node) const {
  require(node.chooseCpuEnv() == QenN_Pooling3DCpuEnv::kClassId, "the input is not a volume");
  auto& env = node.env<QenN_Pooling3DCpuEnv>();
  const size_t bytes = QenN_Pooling3DCpuEnv::scratchBytes(node.op<QenN_Pooling3DLayer>());
  env.scratch_bytes = saturateCast<uint32_t>(bytes);
  if (bytes != 0) node.reserveScratch(env.scratch, bytes);
}

}  // namespace zephyl::nn::writer
