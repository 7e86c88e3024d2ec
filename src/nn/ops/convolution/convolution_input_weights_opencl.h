// Convolution on OpenCL with weights that the net computes: its second input, in N, C, H, W order
// as [output][input of the group][row][column]. Every run first lays that tensor out as the
// convolution programs read weights, then pads and convolves as a convolution with weights of its
// own does.
//
// Params: the bias (zeros where the layer has none), then the prelu slopes.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/opencl/arguments.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

struct QenN_ConvInputWeightOclEnv {
  static constexpr ClassId kClassId = 0x280;
  using Layer = QenN_ConvLayer;
  static constexpr char kReorderKernel[] = "nchw_to_oihw";

  ClassTag tag;
  OclStep main_kernel;
  OclStep pad_kernel;
  OclStep reorder_kernel;
  QenN_Tensor pad_tensor;  // the padded input; its block belongs to the memory context
  int32_t pad_block = -1;
  uint32_t pre_pad = 0;
  // The weights as the programs read them: the writer stores the type and dims, init the object.
  QenN_Tensor weight_tensor;
  uint32_t unused = 0;
  uint32_t dw_direct = 0;  // 1: a depthwise layer whose program reads zeros around the input
  DeviceActivation activation;
  std::array<uint32_t, 32> reserved{};

  // The weights' dims in the programs' order: those of a 1 x 1 kernel are transposed.
  static Dims weightDims(const QenN_ConvParam& param, int inputChannels);

  auto steps() { return std::array{&pad_kernel, &reorder_kernel, &main_kernel}; }
  auto runWords() { return std::tie(pad_tensor, weight_tensor); }
  std::array<BlockUse, 1> blockUses() const { return {BlockUse{pad_block, &pad_tensor}}; }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  // Whether the params that the kernels are given hold what they read at the present shape.
  Result checkParams(const Op<Layer>& op) const;
  void uninit(const Op<Layer>& op);
};

static_assert(sizeof(QenN_ConvInputWeightOclEnv) == 596);
QENN_ASSERT_OFFSET(QenN_ConvInputWeightOclEnv, reorder_kernel, 148);
QENN_ASSERT_OFFSET(QenN_ConvInputWeightOclEnv, pad_tensor, 220);
QENN_ASSERT_OFFSET(QenN_ConvInputWeightOclEnv, pad_block, 332);
QENN_ASSERT_OFFSET(QenN_ConvInputWeightOclEnv, weight_tensor, 340);
QENN_ASSERT_OFFSET(QenN_ConvInputWeightOclEnv, dw_direct, 456);
QENN_ASSERT_OFFSET(QenN_ConvInputWeightOclEnv, activation, 460);

}  // namespace zephyl::nn
