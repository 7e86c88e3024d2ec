// The float inner product on Vulkan, in both forms, then the layer's activation. In the form that
// flattens each input item, every output value is its bias plus one weight row times the whole
// item, and the weights are laid out as those of a one-group convolution whose window is the
// whole input plane. In the width-axis form every row of W values is a vector, and the weights are
// the plain [output][element] values four to a texel. Bias (one value for each output) and slopes
// (one for each output channel) are texels of four values.
//
// The pipeline's local size is kept in the record once all three words are set; a zero word
// makes init choose all three for the output's extent.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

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

  // Texels of the flattening form's weights for an input of these dims, as a one-group
  // convolution's with the input's H x W window: H W ceil(outputs / 4) pad4(C).
  static int64_t weightTexels(int outputs, const Dims& input);

  // The shader's ten specialisation constants, in the order of their ids.
  static std::array<uint32_t, 10> optionsOf(const QenN_InnerProductLayer& layer, const Dims& input);

  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(ip_pipeline); }
  void uninit(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }
};

// Packs float weights [outputs][C][H][W] for an input tensor of these dims into `dst`, as floats
// or, for a `type` of half, as halves, in the order the flattening form reads them: that of a
// one-group convolution whose window is the input's H x W. Weight (o, c, y, x) lands in texel
// ((y W + x) ceil(outputs / 4) + o div 4) pad4(C) + c, lane o mod 4; weightTexels texels in all,
// and the lanes that no weight fills are left as they were. kUnsupported, with a line on standard
// output, for an input in any layout but kNchw, whose element order the packing assumes.
Result QenN_InnerProductVk_PackWeights(void* dst, const float* weights, int outputs,
                                       const QenN_Tensor& input, QenN_DataType type);

static_assert(sizeof(QenN_InnerProductVkEnv) == 24);
QENN_ASSERT_OFFSET(QenN_InnerProductVkEnv, ip_pipeline, 4);
QENN_ASSERT_OFFSET(QenN_InnerProductVkEnv, local, 12);

}  // namespace zephyl::nn
