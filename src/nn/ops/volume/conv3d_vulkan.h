// The 3-D convolution on Vulkan, for layers of one group: an optional padded copy of the input,
// then one direct shader for every window, stride and dilation.
//
// Buffer-mode nets pad through the copy, which the writer plans as a block of the memory context
// whenever the layer has pads, so that every border rule and pad value is honoured. Image-mode
// nets read the input itself and give positions outside it zero, so they take only constant pads
// of value 0. Weights come as texels of four outputs, tap by tap (see the shader); bias and slopes
// as vectors, all in the net's precision. Init makes each param a device-local tensor by its
// layout (an image in image mode), and the shader reads it where it lies.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/volume/conv3d.h"

namespace zephyl::nn {

struct QenN_Conv3DVkEnv {
  static constexpr ClassId kClassId = 0x414;
  using Layer = QenN_Conv3DLayer;
  static constexpr char kShader[] = "conv3d_w1h1d1";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParamByLayout,
      VulkanBinding::kParamByLayout, VulkanBinding::kParamByLayout};
  static constexpr char kPadShader[] = "pad3d";
  static constexpr VulkanBinding kPadBindings[] = {VulkanBinding::kActivationIn,
                                                   VulkanBinding::kActivationOut};

  ClassTag tag;
  uint32_t padded = 0;  // nonzero when the writer planned the padded copy
  int32_t block = 0;    // the copy's block in the memory context
  // That block's tensor while the net is set up; null in a stored image.
  Unaligned<VulkanTensor*> copy;
  VkStep pad;   // the copy, in buffer mode only
  VkStep step;  // the convolution
  // A vector of zeros, bound for an absent bias or slopes; made by init, null in a stored image.
  Unaligned<VulkanTensor*> zeros;
  std::array<uint32_t, 14> reserved{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  // Adds the device time of the copy and of the convolution to the per-kernel sums.
  Result forward(const Op<Layer>& op);
  auto runWords() { return std::tie(copy, pad, zeros); }
  void uninit(const Op<Layer>& op);
};

static_assert(sizeof(QenN_Conv3DVkEnv) == 116);
QENN_ASSERT_OFFSET(QenN_Conv3DVkEnv, padded, 4);
QENN_ASSERT_OFFSET(QenN_Conv3DVkEnv, block, 8);
QENN_ASSERT_OFFSET(QenN_Conv3DVkEnv, copy, 12);
QENN_ASSERT_OFFSET(QenN_Conv3DVkEnv, pad, 20);
QENN_ASSERT_OFFSET(QenN_Conv3DVkEnv, step, 36);
QENN_ASSERT_OFFSET(QenN_Conv3DVkEnv, zeros, 52);

}  // namespace zephyl::nn
