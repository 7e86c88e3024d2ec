// The float inner product on Vulkan, in both forms, then the layer's activation. In the form that
// flattens each input item, every output value is its bias plus one weight row times the whole
// item, and the weights are texels of four input channels, row by row, each row in the input's
// texel order. In the width-axis form every row of W values is a vector, and the weights are the
// plain [output][element] values four to a texel. Bias (one value for each output) and slopes (one
// for each output channel) are texels of four values.
//
// The pipeline's local size is kept in the record once all three words are set; a zero word
// makes init choose all three for the output's extent.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/dense/inner_product.h"

namespace zephyl::nn {

struct QenN_InnerProductVkEnv {
  static constexpr ClassId kClassId = 0x257;
  using Layer = QenN_InnerProductLayer;
  static constexpr char kShader[] = "innerproduct";
  // Input, output, weights, bias, slopes.
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout,
      VulkanBinding::kParamByLayout, VulkanBinding::kParamByLayout};

  ClassTag tag;
  Unaligned<VulkanPipeline*> ip_pipeline;
  std::array<uint32_t, 3> local{};

  // Texels of one weight row of the flattening form for an input of these dims.
  static int64_t rowTexels(const Dims& input);

  // The shader's ten specialisation constants, in the order of their ids.
  static std::array<uint32_t, 10> optionsOf(const QenN_InnerProductLayer& layer, const Dims& input);

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

// Packs float weights [outputs][C][H][W] for an input of these dims into `dst` as the flattening
// form reads them: each row as texels of four input channels in the input's texel order (channel
// quarter, then H, then W): row k, input (c, y, x) lands at
// ((k ceil(C/4) + c div 4) H + y) W 4 + x 4 + c mod 4. outputs rowTexels texels; the lanes beyond
// C are left as they were.
void QenN_InnerProductVk_PackWeights(float* dst, const float* weights, int outputs,
                                     const Dims& input);

static_assert(sizeof(QenN_InnerProductVkEnv) == 24);
QENN_ASSERT_OFFSET(QenN_InnerProductVkEnv, ip_pipeline, 4);
QENN_ASSERT_OFFSET(QenN_InnerProductVkEnv, local, 12);

}  // namespace zephyl::nn
