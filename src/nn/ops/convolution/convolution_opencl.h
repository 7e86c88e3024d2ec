// Convolution on OpenCL: an optional pre-padding, then one kernel that is chosen by the layer's
// window, its grouping and, for the depthwise kernels that pad by themselves, its pads.
//
// The weights of a 1 x 1 kernel are stored the other way round, [input of the group][output].
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "nn/gpu/opencl/filter_params.h"
#include "nn/gpu/opencl/padding_stage.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

// The program for a layer whose kernel is smaller than its input. It need not exist.
std::string convProgramName(const QenN_ConvParam& param, bool directDepthwise);

struct QenN_ConvOclEnv {
  static constexpr ClassId kClassId = 0x7b;
  using Layer = QenN_ConvLayer;

  ClassTag tag;
  OclStep main_kernel;
  OclPaddingStage pre_pad;
  DeviceActivation activation;
  uint32_t dw_direct = 0;  // 1: a depthwise layer whose kernel reads zeros around the input

  // Set by init.
  OclFilterParams params;
  Pads kernelPads;          // those that the kernel applies by itself
  uint32_t wholeInput = 0;  // 1: a depthwise kernel as large as the padded input
  std::array<uint32_t, 23> reserved{};

  auto steps() { return std::array{&pre_pad.step, &main_kernel}; }
  auto runWords() { return std::tie(pre_pad, params); }
  std::array<BlockUse, 1> blockUses() const { return {pre_pad.use()}; }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { params.release(); }
  // Whether the params that the kernel is given hold what it reads at the present shape.
  Result checkParams(const Op<Layer>& op) const;
};

static_assert(sizeof(QenN_ConvOclEnv) == 404);
QENN_ASSERT_OFFSET(QenN_ConvOclEnv, pre_pad.tensor, 148);
QENN_ASSERT_OFFSET(QenN_ConvOclEnv, pre_pad.block, 260);
QENN_ASSERT_OFFSET(QenN_ConvOclEnv, activation, 268);
QENN_ASSERT_OFFSET(QenN_ConvOclEnv, dw_direct, 276);

}  // namespace zephyl::nn
