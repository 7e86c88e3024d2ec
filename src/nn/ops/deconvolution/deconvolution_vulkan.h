// The transposed convolution on Vulkan, for layers of one group: one shader program for every
// window, stride, dilation, crop, output padding and activation, fixed for a layer by its
// specialisation constants. Two shapes that nets use most run under names of their own. Params
// are packed as for the Vulkan convolution: weights as texels of four outputs, bias and slopes as
// texels of four channels.
//
// An invocation writes 4 x 2 pixels of one output texel. The dispatch covers the full result
// (before crop): ceil(full W / 4) x ceil(full H / 2) x ceil(C / 4) N, grown where output padding
// reaches beyond it. A stored record keeps its extent and local size when `deconv_fixed` is set.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/deconvolution/deconvolution.h"

namespace zephyl::nn {

struct QenN_DeConvVkEnv {
  static constexpr ClassId kClassId = 0x345;
  using Layer = QenN_DeconvLayer;
  // Input, output, weights, bias, slopes.
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout,
      VulkanBinding::kParamByLayout, VulkanBinding::kParamByLayout};
  static constexpr int32_t kPixelsW = 4;  // what an invocation writes
  static constexpr int32_t kPixelsH = 2;

  ClassTag tag;
  std::array<uint32_t, 7> reserved4{};
  Unaligned<VulkanPipeline*> deconv_pipeline;
  Unaligned<VulkanPipeline*> secondPipeline;  // never made; destroyed when a record holds one
  uint32_t reserved48 = 0;
  uint32_t deconv_fixed = 0;  // nonzero: the stored extent and local size are kept
  std::array<uint32_t, 3> deconv_extent{};
  std::array<uint32_t, 3> deconv_local{};
  std::array<uint32_t, 11> reserved80{};

  // The pipeline's name for a layer's window, stride and dilation.
  static std::string_view shaderFor(const QenN_DeconvLayer& layer);
  // The full result's W and H for an input and a kernel of these sizes.
  static std::array<int32_t, 2> fullSize(const QenN_DeconvLayer& layer, const Dims& input,
                                         int32_t kernelW, int32_t kernelH);
  // Invocations for that full size and an output of these dims.
  static std::array<uint32_t, 3> extentFor(std::array<int32_t, 2> full, const Dims& output);

  // Whether the params that the shaders are given hold what they read at the present shape.
  static Result checkParams(const Op<Layer>& op);
  Result init(const Op<Layer>& op);
  auto runWords() { return std::tie(deconv_pipeline, secondPipeline); }
  void uninit(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& /*op*/) { return Result::kOk; }

 private:
  // The ten specialisation constants, in the order of their ids.
  static std::array<uint32_t, 10> optionsOf(const QenN_DeconvLayer& layer);
};

static_assert(sizeof(QenN_DeConvVkEnv) == 124);
QENN_ASSERT_OFFSET(QenN_DeConvVkEnv, deconv_pipeline, 32);
QENN_ASSERT_OFFSET(QenN_DeConvVkEnv, secondPipeline, 40);
QENN_ASSERT_OFFSET(QenN_DeConvVkEnv, deconv_fixed, 52);
QENN_ASSERT_OFFSET(QenN_DeConvVkEnv, deconv_extent, 56);
QENN_ASSERT_OFFSET(QenN_DeConvVkEnv, deconv_local, 68);
QENN_ASSERT_OFFSET(QenN_DeConvVkEnv, reserved80, 80);

}  // namespace zephyl::nn
