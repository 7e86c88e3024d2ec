// The Vulkan forms of the whole-frame conversions between camera frames and RGB planes.
//
// On the device a frame is one batch item of codes: the luma in the first channel; the chroma in
// the second or, for a one-channel NV21 frame, in the rows below its 2H / 3 luma rows. NV21 and
// NV12 keep their pairs in the chroma's first H / 2 rows. An I420 frame read holds U and then V
// packed at W / 2 samples a row, V a quarter of the luma on, as the Input leaves it; one written
// holds U in the chroma's first H / 2 rows and V in the next, W / 2 samples at the start of each.
// The chroma and channel orders that a frame read takes are specialisation constants. One
// shader source serves each direction (yuv_to_rgb.glsl, rgb_to_yuv.glsl); the programs named here
// are its entries, and their factors come from the CPU's own constants (nn/core/yuv_factors.h).
//
// What a program cannot read or write whole is refused before anything runs: further inputs
// (lone planes), further batch items, NV21 layouts other than 16 and 17 give 101; no batch item at
// all records nothing and gives 0; frames without room for their chroma, outputs larger than the
// frame and wrong channel counts give 2; odd sides of a frame to be written give the CPU's codes
// (101 for NV21, 2 for I420).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/color/color_layers.h"

namespace zephyl::nn {

// The stored form of every colour OpEnv on Vulkan: the pipeline and nine words nothing reads.
struct ColorVkEnvBase {
  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 9> reserved{};
};
static_assert(sizeof(ColorVkEnvBase) == 56);
QENN_ASSERT_OFFSET(ColorVkEnvBase, step, 4);

inline constexpr VulkanBinding kColorVkBindings[] = {VulkanBinding::kActivationIn,
                                                     VulkanBinding::kActivationOut};

// Frame bytes to planes: `Code` 38 (NV21, NV12) or 76 (I420); `Codes` for an 8-bit output only.
template <ClassId Id, int Code, bool Codes>
struct FrameToRgbVkEnv : ColorVkEnvBase {
  static constexpr ClassId kClassId = Id;
  using Layer = ColorLayerOf<Code>;
  static constexpr VulkanBinding kBindings[2] = {kColorVkBindings[0], kColorVkBindings[1]};

  // The specialisation constants: NV21 and NV12 name their chroma order, then every form its
  // channel order (1 for B, G, R).
  using Options = std::array<uint32_t, Code == 38 ? 2 : 1>;

  static Result checkTypes(const LayerView& op);
  static std::string_view shaderFor(const LayerView& op);
  static Options optionsFor(const Op<Layer>& op);
  // 32 x 32 x 32 within the device's limits, unless the net image holds a local size of its own.
  static VulkanSize localRequest(const LayerView& /*op*/) { return {32, 32, 32}; }
  Result prepare(const Op<Layer>& op);
};

// Planes to a frame of the planes' type: `Code` 42 (NV21, NV12) or 77 (I420).
template <ClassId Id, int Code, bool Codes>
struct RgbToFrameVkEnv : ColorVkEnvBase {
  static constexpr ClassId kClassId = Id;
  using Layer = ColorLayerOf<Code>;
  static constexpr VulkanBinding kBindings[2] = {kColorVkBindings[0], kColorVkBindings[1]};
  static constexpr bool kCodes = Codes;

  static std::string_view shaderFor(const LayerView& op);
  // 32 x 32 x 32 within the device's limits, unless the net image holds a local size of its own.
  static VulkanSize localRequest(const LayerView& /*op*/) { return {32, 32, 32}; }
  Result prepare(const Op<Layer>& op);
};

// Float or half planes by the float rule.
using QenN_Nv21ToRgbVkEnv = FrameToRgbVkEnv<0x390, 38, false>;
using QenN_Nv21ToRgbQuantVkEnv = FrameToRgbVkEnv<0x42A, 38, true>;
// Any output type, holding the bytes of the 16.16 rule.
using QenN_I420ToRgbVkEnv = FrameToRgbVkEnv<0x40F, 76, false>;

using QenN_RgbToNv21VkEnv = RgbToFrameVkEnv<0x391, 42, false>;
using QenN_RgbToNv21QuantVkEnv = RgbToFrameVkEnv<0x42B, 42, true>;
using QenN_RgbToI420VkEnv = RgbToFrameVkEnv<0x413, 77, false>;

}  // namespace zephyl::nn
