// The 8-bit convolution on Vulkan, for one group or depthwise layers (one input and one output
// channel to each group), with a fused relu, relu6 or prelu. Sums of codes times weights are exact
// and become output codes by the layer's fixed-point multipliers and shifts, one of each for every
// output channel; the activation then acts on the codes.
//
// A layer with pads runs two pipelines: "padding_quant" copies the input, with its border, into a
// block of the net's memory context that the writer planned, and the convolution reads that copy,
// which needs no bounds tests. The border is the pad code, or the input's edge for the other pad
// types.
//
// Params, as the writer stores them:
//  0 the weight bytes in blocks of four output by four input channels (see packedWeightBytes),
//    with the weight zero point wherever a block runs past the channels;
//  1 the int32 bias of each output channel, both zero points folded in;
//  2 the output channel count, then for each output channel its multiplier, shift and weight
//    zero point as int32;
//  3 for prelu, the float slope of each output channel.
#pragma once

#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/convolution/convolution.h"

namespace zephyl::nn {

struct QenN_ConvQuantVkEnv {
  static constexpr ClassId kClassId = 0x41e;
  using Layer = QenN_ConvLayer;
  static constexpr bool kCodes = true;
  // Source, output, weights, bias, slopes (zeros without prelu), requantisation.
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn,  VulkanBinding::kActivationOut,
      VulkanBinding::kParamByLayout, VulkanBinding::kIntParamByLayout,
      VulkanBinding::kParamByLayout, VulkanBinding::kParam};
  static constexpr VulkanBinding kPaddingBindings[] = {VulkanBinding::kActivationIn,
                                                       VulkanBinding::kActivationOut};
  static constexpr int kWeights = 0;
  static constexpr int kBias = 1;
  static constexpr int kRequant = 2;
  static constexpr int kSlopes = 3;

  ClassTag tag;
  Unaligned<VulkanPipeline*> convolution;
  Unaligned<VulkanTensor*> padded;  // the padding's scratch, the block's own tensor
  Unaligned<VulkanPipeline*> padding;
  VulkanSize paddingLocal;
  VulkanSize paddingExtent;
  VulkanSize convolutionLocal;
  VulkanSize convolutionExtent;
  uint32_t paddingFlag = 0;  // set by the writer for a layer with pads
  int32_t scratchIndex = 0;  // the padded copy's block in the memory context

  // The shader for this layer, or null for a grouping that has none. A depthwise layer takes the
  // depthwise one whatever its kernel.
  static const char* shaderFor(const QenN_ConvParam& param, int inputChannels);

  // Bytes of the packed weights. Dense: for tap k, output channel n and input channel c, byte
  // k S + 16 ceil(C / 4) (n / 4) + 4 (n % 4) + 16 (c / 4) + c % 4, with S = 16 ceil(C / 4)
  // ceil(N / 4), so that one word holds the weights of four input channels of one output.
  // Depthwise: byte k 4 ceil(N / 4) + n, one word holding four channels of one tap.
  static uint64_t packedWeightBytes(bool depthwise, int outputs, int inputs, int taps);

  // Whether the params that the shaders are given hold what they read at the present shape.
  static Result checkParams(const Op<Layer>& op);
  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(convolution, padded, padding); }
  void uninit(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

static_assert(sizeof(QenN_ConvQuantVkEnv) == 84);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, convolution, 4);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, padded, 12);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, padding, 20);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, paddingLocal, 28);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, paddingExtent, 40);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, convolutionLocal, 52);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, convolutionExtent, 64);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, paddingFlag, 76);
QENN_ASSERT_OFFSET(QenN_ConvQuantVkEnv, scratchIndex, 80);

}  // namespace zephyl::nn
