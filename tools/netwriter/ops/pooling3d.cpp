#include "netwriter/ops/pooling3d.h"

#include <bit>

#include "imgcore/numeric.h"
#include "nn/ops/volume/conv3d_opencl.h"
#include "nn/ops/volume/pooling3d_opencl.h"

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

// Only global layers have a program; the others are planned as they would run, and refused when
// the net is created.
void Pooling3D::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_Pooling3DOclEnv>();
  const QenN_Pooling3DLayer& layer = node.layer<QenN_Pooling3DLayer>();
  if (global) return;
  const Pads3 pads = layer.pads();
  const std::array<int32_t, 6> sides = {pads.w.before, pads.w.after,  pads.h.before,
                                        pads.h.after,  pads.d.before, pads.d.after};
  env.pool_args = {style == pool3d_style::kByPadMode ? std::array<int32_t, 6>{} : sides, sides};
  if (!pads.any()) return;
  env.pre_pad.enabled = 1;
  require(surroundVolume(env.pre_pad, node.input(), pads) == Result::kOk,
          "the padded volumes make no tensor");
  node.reserveBlock(env.pre_pad.block, env.pre_pad.tensor);
}

}  // namespace zephyl::nn::writer
