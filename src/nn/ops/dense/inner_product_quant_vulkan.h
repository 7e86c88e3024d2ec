// The 8-bit inner product on Vulkan, in the form that flattens each input item and in the
// width-axis form, whose vectors are the rows of W values. Every output value is the requantised
// sum by the layer's one multiplier and shift and the weights' one zero point; relu and relu6 act
// on the output codes, and prelu, which has no slopes here, is refused.
//
// The input's W and H, the bias flag, the activation and the form are the shader's
// specialisation options; a reshape that changes the input's size makes the pipeline again.
// Params, as the writer stores them: the weights, in the flattening form in groups of four
// outputs interleaved per input channel and padded with their zero point (see the shader), in
// the width-axis form [output][x] as they are; and the int32 bias with the input's zero point
// folded in.
#pragma once

#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/dense/inner_product.h"

namespace zephyl::nn {

struct QenN_InnerProductQuantVkEnv {
  static constexpr ClassId kClassId = 0x422;
  using Layer = QenN_InnerProductLayer;
  static constexpr char kShader[] = "innerproduct_quant";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout,
      VulkanBinding::kIntParamByLayout};

  ClassTag tag;
  Unaligned<VulkanPipeline*> pipeline;
  VulkanSize local = {0, 0, 0};  // a zero component: chosen at init from the extent

  // Bytes of the flattening form's packed weights for `outputs` values from this input.
  static uint64_t packedWeightBytes(const Dims& input, int64_t outputs);

  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(pipeline); }
  void uninit(const Op<Layer>& /*op*/) { vulkanDestroyHeldPipeline(pipeline); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }

 private:
  Result createPipeline(const Op<Layer>& op);
};

static_assert(sizeof(QenN_InnerProductQuantVkEnv) == 24);
QENN_ASSERT_OFFSET(QenN_InnerProductQuantVkEnv, pipeline, 4);
QENN_ASSERT_OFFSET(QenN_InnerProductQuantVkEnv, local, 12);

}  // namespace zephyl::nn
