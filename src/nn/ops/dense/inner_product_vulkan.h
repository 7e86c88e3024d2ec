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

static_assert(sizeof(QenN_InnerProductVkEnv) == 28);
QENN_ASSERT_OFFSET(QenN_InnerProductVkEnv, hasBias, 20);

}  // namespace zephyl::nn
