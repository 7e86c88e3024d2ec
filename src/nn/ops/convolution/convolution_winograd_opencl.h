// A 3 x 3, stride-1 convolution on OpenCL by Winograd's F(4 x 4, 3 x 3): each 4 x 4 tile of the
// output comes from a 6 x 6 tile of the input through 36 transform points.
//
// Four programs of one family: step 0 transforms the weights once, at init; on every run step 1
// transforms the input tiles, step 2 multiplies them by the weights at each point, and step 3
// transforms the products back, adds the bias and applies the activation. The input is padded
// beforehand so that the output is a whole number of tiles. The transformed tiles and the
// products lie in two blocks of the memory context: 36 points x tiles x channels, of the input and
// of the output.
//
// Params: the weights, [output][input][row][column]; the bias, zeros where the layer has none; the
// prelu slopes.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/opencl/arguments.h"
#include "nn/gpu/opencl/padding_stage.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

struct QenN_ConvWinogradOclEnv {
  static constexpr ClassId kClassId = 0x138;
  using Layer = QenN_ConvLayer;
  static constexpr int32_t kPoints = 36;
  static constexpr int32_t kTile = 4;  // output columns and rows of a tile
  // Of the transformed weights, tiles and products, whatever the net's type: the transforms scale
  // values by up to a hundred.
  static constexpr QenN_DataType kWideType = QenN_DataType::kFloat32;

  ClassTag tag;
  std::array<OclStep, 4> step_kernel;
  OclPaddingStage pre_pad;
  QenN_Tensor weight_tensor;   // the transformed weights: [point][output][input], made by init
  QenN_Tensor tile_tensor;     // the writer stores the type and the alignment of both
  QenN_Tensor product_tensor;  // [batch item][point][tile][channel]
  int32_t tile_block = -1;
  int32_t product_block = -1;
  DeviceActivation activation;
  std::array<uint32_t, 32> reserved{};

  // The only shape that the programs compute.
  static bool suits(const QenN_ConvParam& param);
  // Of the pads that make the output a whole number of tiles.
  static Pads tilingPads(const QenN_ConvParam& param, const Dims& output);
  // The transformed input and the products of a layer, as records of `dims`.
  static Dims tileDims(const Dims& output, int channels);

  auto steps() {
    return std::array{&pre_pad.step, &step_kernel[1], &step_kernel[2], &step_kernel[3]};
  }
  std::array<BlockUse, 3> blockUses() const {
    return {pre_pad.use(), BlockUse{tile_block, &tile_tensor},
            BlockUse{product_block, &product_tensor}};
  }
  auto runWords() {
    return std::tie(step_kernel, pre_pad, weight_tensor, tile_tensor, product_tensor);
  }
  Result createKernels(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  // Whether the params that the kernels are given hold what they read at the present shape.
  Result checkParams(const Op<Layer>& op) const;
  void uninit(const Op<Layer>& op);

 private:
  Result transformWeights(const Op<Layer>& op);
};

static_assert(sizeof(QenN_ConvWinogradOclEnv) == 964);
QENN_ASSERT_OFFSET(QenN_ConvWinogradOclEnv, pre_pad.step, 292);
QENN_ASSERT_OFFSET(QenN_ConvWinogradOclEnv, pre_pad.tensor, 364);
QENN_ASSERT_OFFSET(QenN_ConvWinogradOclEnv, pre_pad.block, 476);
QENN_ASSERT_OFFSET(QenN_ConvWinogradOclEnv, weight_tensor, 484);
QENN_ASSERT_OFFSET(QenN_ConvWinogradOclEnv, tile_tensor, 596);
QENN_ASSERT_OFFSET(QenN_ConvWinogradOclEnv, product_tensor, 708);
QENN_ASSERT_OFFSET(QenN_ConvWinogradOclEnv, tile_block, 820);
QENN_ASSERT_OFFSET(QenN_ConvWinogradOclEnv, activation, 828);

}  // namespace zephyl::nn
