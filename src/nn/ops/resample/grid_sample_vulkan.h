// Grid sampling on Vulkan, in float or half, of four-dimensional tensors. The grid is the second
// input, read as an activation by its own pipeline, or the first param, uploaded once as a plain
// array of the net's precision.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/resample/upsample.h"

namespace zephyl::nn {

struct QenN_GridSampleVkEnv {
  static constexpr ClassId kClassId = 0x38E;
  using Layer = QenN_GridSampleLayer;
  static constexpr char kShader[] = "gridsample";
  static constexpr VulkanBinding kBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kParam};
  static constexpr char kInputShader[] = "gridsample_input";
  static constexpr VulkanBinding kInputBindings[] = {
      VulkanBinding::kActivationIn, VulkanBinding::kActivationOut, VulkanBinding::kActivationIn};

  ClassTag tag;
  VkStep step;       // the grid of the params
  VkStep fromInput;  // the grid of the second input
  std::array<uint32_t, 4> reserved{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  auto runWords() { return std::tie(fromInput); }
  void uninit(const Op<Layer>& op);
  // Unless the image stores one: 32 x 32 x 32 within the device's limits, for either grid.
  static VulkanSize localRequest(const Op<Layer>& /*op*/) { return {32, 32, 32}; }
};

static_assert(sizeof(QenN_GridSampleVkEnv) == 52);

}  // namespace zephyl::nn
