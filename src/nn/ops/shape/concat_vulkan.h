// Concat on Vulkan: joins the inputs and the layer's constant along W, H, C, the batch or (for a
// single batch item) the depth, then applies the fused activation. A pipeline writes a range of
// the output's texels along the axis and reads the parts that meet it, at most five inputs and
// the constant; a layer takes as many pipelines as its ranges, up to eight. The 8-bit form
// requantises each input from its scale and zero point, without a constant or activation.
// Params: the constant's dense elements in the net's precision (no depth slices); the prelu
// slopes, one texel for every four channels.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/shape/concat.h"

namespace zephyl::nn {

namespace vulkan_concat {

inline constexpr int kMaxInputs = 5;  // of one pipeline
inline constexpr int kMaxPipelines = 8;
inline constexpr VulkanBinding kBindings[] = {
    VulkanBinding::kActivationIn,  VulkanBinding::kActivationIn, VulkanBinding::kActivationIn,
    VulkanBinding::kActivationIn,  VulkanBinding::kActivationIn, VulkanBinding::kParam,
    VulkanBinding::kParamByLayout, VulkanBinding::kActivationOut};

using FurtherSteps = std::array<VkStep, kMaxPipelines - 1>;

// Checks the layer, uploads its params and creates the pipelines that its ranges need besides
// the first.
Result init(const Op<QenN_ConcatLayer>& op, bool codes, std::string_view shader,
            FurtherSteps& further);
// kBadArgument when the current sizes need more pipelines than init made.
Result prepare(const Op<QenN_ConcatLayer>& op, VkStep& step, FurtherSteps& further);
void uninit(FurtherSteps& further);

}  // namespace vulkan_concat

struct QenN_ConcatVkEnv {
  static constexpr ClassId kClassId = 0x25B;
  using Layer = QenN_ConcatLayer;
  static constexpr char kShader[] = "concat";
  static constexpr auto& kBindings = vulkan_concat::kBindings;

  ClassTag tag;
  VkStep step;
  vulkan_concat::FurtherSteps further{};
  std::array<uint32_t, 8> reserved{};

  Result init(const Op<Layer>& op) { return vulkan_concat::init(op, false, kShader, further); }
  Result prepare(const Op<Layer>& op) { return vulkan_concat::prepare(op, step, further); }
  void uninit(const Op<Layer>& /*op*/) { vulkan_concat::uninit(further); }
  auto runWords() { return std::tie(further); }
};
static_assert(sizeof(QenN_ConcatVkEnv) == 164);

struct QenN_ConcatQuantVkEnv {
  static constexpr ClassId kClassId = 0x427;
  using Layer = QenN_ConcatLayer;
  static constexpr char kShader[] = "concat_quant";
  static constexpr auto& kBindings = vulkan_concat::kBindings;
  static constexpr bool kCodes = true;

  ClassTag tag;
  VkStep step;
  vulkan_concat::FurtherSteps further{};
  std::array<uint32_t, 8> reserved{};

  Result init(const Op<Layer>& op) { return vulkan_concat::init(op, true, kShader, further); }
  Result prepare(const Op<Layer>& op) { return vulkan_concat::prepare(op, step, further); }
  void uninit(const Op<Layer>& /*op*/) { vulkan_concat::uninit(further); }
  auto runWords() { return std::tie(further); }
};
static_assert(sizeof(QenN_ConcatQuantVkEnv) == 164);

}  // namespace zephyl::nn
