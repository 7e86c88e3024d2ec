#include "netwriter/ops/pooling.h"

#include <algorithm>
#include <bit>

#include "imgcore/numeric.h"
#include "netwriter/padding_stage.h"
#include "nn/ops/pooling/pooling_cpu.h"
#include "nn/ops/pooling/pooling_opencl.h"
#include "nn/ops/pooling/pooling_vulkan.h"

namespace zephyl::nn::writer {
namespace {

bool takesRowMaxima(const PoolingOp& op) {
  const PoolWindow& window = op.layer.window;
  return op.layer.pool_type == PoolType::kMax && window.kernelH == 1 && window.strideH == 1 &&
         window.kernelW == op.input().dims.w && !op.layer.pads.any();
}

}  // namespace

void Pooling::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_PoolingLayer>();
  const bool bytes = node.input().dataType == QenN_DataType::kUint8;
  layer.pool_style = style;
  layer.pad_mode = padMode;
  layer.pad_value =
      bytes ? std::bit_cast<float>(uint32_t{saturateCast<uint8_t>(padValue)}) : padValue;
  layer.window = window;
  layer.pads = pads;
  layer.global_pooling = global ? 1 : 0;
  layer.pool_type = type;
  layer.ceil_mode = ceilMode ? 1 : 0;
  layer.exclude_pad = excludePad ? 1 : 0;
}

void Pooling::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  auto& env = node.env<QenN_PoolingCpuEnv>();
  env.ws_size = QenN_PoolingCpuEnv::scratchBytes(node.op<QenN_PoolingLayer>());
  if (env.ws_size != 0) node.reserveScratch(env.ws_offset, env.ws_size);
}

void Pooling::bindOpenCl(Node& node) const {
  const PoolingOp op = node.op<QenN_PoolingLayer>();
  auto& env = node.makeEnv<QenN_PoolingOclEnv>();
  if (global) return;
  env.axis_w = takesRowMaxima(op) ? 1 : 0;

  Pads built = poolWindowReach(op);
  built.bottom = std::max(built.bottom, op.layer.pads.bottom);
  built.right = std::max(built.right, op.layer.pads.right);
  using KernelPads = QenN_PoolingOclEnv::KernelPads;
  env.pool_args = {KernelPads::of(mf_QenN_Pooling_GetPads(op).counted), KernelPads::of(built)};
  if (built.any()) planStage(node, env.pre_pad, node.input(), built);
}

void Pooling::bindVulkan(Node& node) const {
  if (node.output().dataType == QenN_DataType::kUint8) {
    node.makeEnv<QenN_PoolingQuantVkEnv>();
  } else {
    // The bordered copy of a padded input, and the row that a global layer's first pass writes.
    auto& env = node.makeEnv<QenN_PoolingVkEnv>();
    const QenN_PoolingLayer& layer = node.layer<QenN_PoolingLayer>();
    const Dims& input = node.input().dims;
    const Pads& border = layer.pads;
    QenN_Tensor record;
    if (border.any()) {
      Dims wide = input;
      wide.w += border.left + border.right;
      wide.h += border.top + border.bottom;
      node.formatLikeOutput(record, wide);
      node.reserveBlock(env.paddedIndex, record);
    } else if (layer.global_pooling != 0 ||
               (layer.window.kernelH == input.h && layer.window.kernelW == input.w)) {
      Dims row = input;
      row.h = 1;
      node.formatLikeOutput(record, row);
      node.reserveBlock(env.rowsIndex, record);
    }
  }
}

}  // namespace zephyl::nn::writer
