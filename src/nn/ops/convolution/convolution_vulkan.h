// Convolution on Vulkan, for every window, stride, dilation, pad type and activation, for layers of
// one group and for those whose groups have one input channel each (depthwise and its multiples).
// One shader program, fixed for a layer by its specialisation constants, runs under three names:
// "convolution_w4h1_push" (four output pixels along a row for each invocation),
// "convolution_w8h1_push" (eight, for 3x3 layers of stride and dilation 1 on the vendor whose
// devices run it faster, and for layers whose strides and dilation make the four-pixel form's run
// of source pixels too long) and "convolutiondepthwise_group" (one pixel, for grouped layers).
// Weights come packed as texels of four outputs (see the shader), bias and slopes as texels of four
// channels, all in the net's precision. The shader reads the source's pads through its border,
// unless the layer was planned a padded copy: then, in buffer mode or for a border other than the
// constant, "padding" first writes the input with its border into the copy's block of the memory
// context and the convolution reads that without pads. In image mode a constant border stays with
// the shader, and two "clear" passes zero what an oversized input image holds right of and below
// the tensor.
//
// A 3x3, stride-1 layer of one group may run by Winograd's F(2x2, 3x3) instead, when the writer
// chose it: three passes (see the shaders) through two blocks of the memory context that hold the
// transformed input and the per-point products in float, with the weights stored as the kernel
// transform's 16 planes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

struct QenN_ConvVkEnv {
  static constexpr ClassId kClassId = 0x256;
  using Layer = QenN_ConvLayer;
  // Source, output, weights, bias, slopes.
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout,
      VulkanBinding::kParamByLayout, VulkanBinding::kParamByLayout};
  static constexpr char kShaderW4[] = "convolution_w4h1_push";
  static constexpr char kShaderW8[] = "convolution_w8h1_push";
  static constexpr char kShaderGrouped[] = "convolutiondepthwise_group";
  // The vendor whose devices take the eight-pixel form of 3x3 layers.
  static constexpr uint32_t kWideVendor = 0x10de;
  // The four-pixel form keeps the source pixels that its taps read along a row, three strides and
  // the dilated kernel long, in arrays that the driver sizes by the layer's words when it builds
  // the pipeline; a stored stride or dilation may make them as long as an int32 holds. A longer run
  // than this takes the eight-pixel form, which keeps none.
  static constexpr int64_t kLongestRowRun = 64;

  static constexpr char kShaderPadding[] = "padding";
  static constexpr char kShaderClear[] = "clear";

  ClassTag tag;
  uint32_t pre_pad = 0;    // nonzero: planned a padded copy of the input (block pad_block)
  uint32_t wino_mode = 0;  // nonzero: the Winograd passes in place of the direct shader
  // The padded copy: the block's tensor while the net is set up (null in a stored image) and the
  // pass that writes it, with its extent and local size (kept when pad_fixed is nonzero).
  Unaligned<VulkanTensor*> pad_image;
  Unaligned<VulkanPipeline*> pad_pipeline;
  int32_t pad_block = 0;
  std::array<uint32_t, 3> pad_extent{};
  std::array<uint32_t, 3> pad_local{};
  uint32_t pad_fixed = 0;
  // The passes that zero an oversized input image right of and below the tensor.
  Unaligned<VulkanPipeline*> clear_right_pipeline;
  std::array<uint32_t, 3> clear_right_extent{};
  std::array<uint32_t, 3> clear_right_local{};
  uint32_t clear_right_fixed = 0;
  Unaligned<VulkanPipeline*> clear_bottom_pipeline;
  std::array<uint32_t, 3> clear_bottom_extent{};
  std::array<uint32_t, 3> clear_bottom_local{};
  uint32_t clear_bottom_fixed = 0;
  Unaligned<VulkanPipeline*> conv_pipeline;
  std::array<uint32_t, 3> conv_extent{};
  std::array<uint32_t, 3> conv_local{};
  uint32_t reserved164 = 0;
  uint32_t conv_fixed = 0;  // nonzero: the stored extent and local size are kept
  // The Winograd blocks' tensors while the net is set up (null in a stored image), each followed
  // by the pass that writes it and the block's index in the memory context.
  Unaligned<VulkanTensor*> wino_tiles;
  VkStep winoInput;
  int32_t tileBlock = 0;
  std::array<uint32_t, 4> reserved200{};
  Unaligned<VulkanTensor*> wino_products;
  VkStep winoProduct;
  int32_t productBlock = 0;
  std::array<uint32_t, 4> reserved244{};
  VkStep winoOutput;
  std::array<uint32_t, 7> reserved276{};

  static constexpr char kWinogradInputShader[] = "convolution_winograd_input";
  static constexpr char kWinogradProductShader[] = "convolution_winograd_product";
  static constexpr char kWinogradOutputShader[] = "convolution_winograd_output";

  // The direct pipeline's name for a layer on a device of this vendor.
  static std::string_view shaderFor(const QenN_ConvParam& param, uint32_t vendor);
  // Output pixels along a row that one invocation of that pipeline computes.
  static int32_t pixelsOf(std::string_view shader);
  // Its eleven specialisation constants, in the order of their ids; with `padded` for a source
  // that already holds the pads, which the shader then adds no more of.
  static std::array<uint32_t, 11> optionsFor(const QenN_ConvParam& param, std::string_view shader,
                                             bool padded = false);
  // Whether the copy is made in this mode for a layer of this border: a constant border in image
  // mode stays with the shader.
  static bool copiesPads(const QenN_ConvParam& param, uint32_t imageMode);
  // Its invocations for an output of these dims.
  static std::array<uint32_t, 3> extentFor(std::string_view shader, const Dims& output);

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

  // Whether the params that the shaders are given hold what they read at the present shape.
  static Result checkParams(const Op<Layer>& op);
  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  auto runWords() {
    return std::tie(pad_image, pad_pipeline, clear_right_pipeline, clear_bottom_pipeline,
                    conv_pipeline, wino_tiles, winoInput, wino_products, winoProduct, winoOutput);
  }
  void uninit(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }

 private:
  Result initDirect(const Op<Layer>& op);
  Result initPadding(const Op<Layer>& op);
  Result preparePadding(const Op<Layer>& op);
  Result initWinograd(const Op<Layer>& op);
  Result prepareWinograd(const Op<Layer>& op);
};

// Packs a float layer's weights, [O][I / group][kh][kw], into `dst` as the shaders read them, in
// the net's precision (`type`, float or half): weightTexels texels for the direct shader, or with
// `winoMode` nonzero winogradTexels texels of the kernel transform. A layer whose groups have one
// input channel each takes the grouped form, one texel of four outputs for each position: weight
// (o, k) at k 4 ceil(O / 4) + o. Positions that no weight reaches are left as they were.
void QenN_ConvVk_PackWeights(void* dst, const float* weights, const QenN_ConvParam& param,
                             int inputChannels, uint32_t winoMode, QenN_DataType type);

static_assert(sizeof(QenN_ConvVkEnv) == 304);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, pre_pad, 4);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, wino_mode, 8);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, pad_image, 12);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, pad_pipeline, 20);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, pad_block, 28);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, pad_extent, 32);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, pad_local, 44);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, pad_fixed, 56);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, clear_right_pipeline, 60);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, clear_right_fixed, 92);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, clear_bottom_pipeline, 96);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, clear_bottom_fixed, 128);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, conv_pipeline, 132);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, conv_extent, 140);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, conv_local, 152);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, conv_fixed, 168);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, wino_tiles, 172);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, winoInput, 180);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, tileBlock, 196);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, wino_products, 216);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, winoProduct, 224);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, productBlock, 240);
QENN_ASSERT_OFFSET(QenN_ConvVkEnv, winoOutput, 260);

}  // namespace zephyl::nn
