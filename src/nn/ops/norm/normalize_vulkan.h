// Per-channel normalisation of images of up to four channels on Vulkan, in float or half:
// (x - mean[c]) * scale[c], and its inverse x / scale[c] + mean[c]. One texel holds every channel,
// so one invocation maps one pixel with the layer's four means and four scales.
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/norm/normalize.h"

namespace zephyl::nn {

// Records the one dispatch of either direction. The step keeps the local size after its pipeline,
// as in every Vulkan OpEnv of the engine.
inline constexpr char kNormalizeShader[] = "normalize";
inline constexpr char kUnnormalizeShader[] = "unnormalize";

template <class LayerType, ClassId Id, size_t Size, const char* Shader>
struct NormalizeVkEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = LayerType;
  static constexpr const char* kShader = Shader;
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, (Size - 20) / 4> reserved{};

  Result prepare(const Op<Layer>& op);
  // Unless the image stores one: 32 x 32 x 32 within the device's limits.
  static VulkanSize localRequest(const Op<Layer>& /*op*/) { return {32, 32, 32}; }
};

using QenN_NormalizeVkEnv = NormalizeVkEnv<QenN_NormalizeLayer, 0x392, 168, kNormalizeShader>;
using QenN_UnnormalizeVkEnv = NormalizeVkEnv<QenN_UnnormalizeLayer, 0x393, 72, kUnnormalizeShader>;
static_assert(sizeof(QenN_NormalizeVkEnv) == 168);
static_assert(sizeof(QenN_UnnormalizeVkEnv) == 72);

}  // namespace zephyl::nn
