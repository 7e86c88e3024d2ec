// The float inner product on Vulkan, in both forms, then the layer's activation. In the form that
// flattens each input item, every output value is its bias plus one weight row times the whole
// item, and the weights are texels of four input channels, row by row, each row in the input's
// texel order. In the width-axis form every row of W values is a vector, and the weights are the
// plain [output][element] values four to a texel. Bias (one value for each output) and slopes (one
// for each output channel) are texels of four values.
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
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParam,
      VulkanBinding::kParam, VulkanBinding::kParam};

  ClassTag tag;
  VkStep step;
  uint32_t hasBias = 0;
  uint32_t hasSlopes = 0;

  // Texels of one weight row of the flattening form for an input of these dims.
  static int64_t rowTexels(const Dims& input);

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
};

// Packs float weights [outputs][C][H][W] for an input of these dims into `dst` as the flattening
// form reads them: each row as texels of four input channels in the input's texel order (channel
// quarter, then H, then W): row k, input (c, y, x) lands at
// ((k ceil(C/4) + c div 4) H + y) W 4 + x 4 + c mod 4. outputs rowTexels texels; the lanes beyond
// C are left as they were.
void QenN_InnerProductVk_PackWeights(float* dst, const float* weights, int outputs,
                                     const Dims& input);

static_assert(sizeof(QenN_InnerProductVkEnv) == 28);
QENN_ASSERT_OFFSET(QenN_InnerProductVkEnv, hasBias, 20);

}  // namespace zephyl::nn
