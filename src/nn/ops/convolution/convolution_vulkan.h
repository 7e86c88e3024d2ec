// Convolution on Vulkan: one shader for every window, stride, dilation, pad type and activation,
// for layers of one group and for those whose groups have one input channel each (depthwise and
// its multiples). Weights come packed as texels of four outputs (see the shader), bias and slopes
// as texels of four channels, all in the net's precision.
//
// A 3x3, stride-1 layer of one group may run by Winograd's F(2x2, 3x3) instead, when the writer
// chose it: three passes (see the shaders) through two blocks of the memory context that hold the
// transformed input and the per-point products in float, with the weights stored as the kernel
// transform's 16 planes.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

struct QenN_ConvVkEnv {
  static constexpr ClassId kClassId = 0x256;
  using Layer = QenN_ConvLayer;
  static constexpr char kShader[] = "convolution";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout,
      VulkanBinding::kParamByLayout, VulkanBinding::kParamByLayout};

  ClassTag tag;
  VkStep step;
  uint32_t hasBias = 0;
  uint32_t hasSlopes = 0;
  std::array<uint32_t, 4> reserved{};
  uint32_t winoMode = 0;  // nonzero: the Winograd passes in place of the direct shader
  int32_t tileBlock = 0;  // the blocks of the transformed input and of the products
  int32_t productBlock = 0;
  // Those blocks' tensors while the net is set up; null in a stored image.
  Unaligned<VulkanTensor*> tiles;
  Unaligned<VulkanTensor*> products;
  VkStep winoInput;
  VkStep winoProduct;
  VkStep winoOutput;

  static constexpr char kWinogradInputShader[] = "convolution_winograd_input";
  static constexpr char kWinogradProductShader[] = "convolution_winograd_product";
  static constexpr char kWinogradOutputShader[] = "convolution_winograd_output";

  // Whether the layer has the one shape that the Winograd passes compute.
  static bool suitsWinograd(const QenN_ConvParam& param);
  // The dims of the transformed input (for the input's channels) or of the products (for the
  // output's), for an output of these dims: one texel per tile and point.
  static Dims winogradDims(const Dims& output, int channels);
  // Texels of the Winograd weights.
  static int64_t winogradTexels(const QenN_ConvParam& param, int inputChannels);

  // Texels of the packed params of a layer with these shapes.
  static int64_t weightTexels(const QenN_ConvParam& param, int inputChannels);
  static int64_t channelTexels(const QenN_ConvParam& param) { return (param.num_output + 3) / 4; }

  // The shader keeps a work-group on one z, whose invocations then read the same weights.
  static VulkanSize localRequest(const Op<Layer>& /*op*/) { return VkStep::kDefaultLocal; }
  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);

 private:
  Result initWinograd(const Op<Layer>& op);
  Result prepareWinograd(const Op<Layer>& op);
};

// Packs a float layer's weights, [O][I / group][kh][kw], into `dst` as the shaders read them, in
// the net's precision (`type`, float or half): weightTexels texels for the direct shader, or with
// `winoMode` nonzero winogradTexels texels of the kernel transform. A layer whose groups have one
// input channel each is the direct case of one input. Positions that no weight reaches are left as
// they were.
void QenN_ConvVk_PackWeights(void* dst, const float* weights, const QenN_ConvParam& param,
                             int inputChannels, uint32_t winoMode, QenN_DataType type);

static_assert(sizeof(QenN_ConvVkEnv) == 120);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, hasBias, 20);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, winoMode, 44);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, tiles, 56);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, winoInput, 72);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, winoOutput, 104);

}  // namespace zephyl::nn
