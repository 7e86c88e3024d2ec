// The activation operators on Vulkan: one shader source (unary.glsl) for every function of the
// table in unary_function.h, each operator a shader file of its name that pushes its function's
// code. Float and half activations; the sigmoid also on 8-bit codes, through the real values of
// the tensors' scales and zero points. Every batch item and depth slice is computed.
//
// Params, one texel for every four channels in the net's precision: prelu its slopes, clamp its
// upper and then its lower bounds (a single param serves as both).
#pragma once

#include <array>
#include <cstdint>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/elementwise/arithmetic.h"
#include "nn/ops/elementwise/unary.h"

namespace zephyl::nn {

namespace vulkan_unary {

inline constexpr VulkanBinding kBindings[] = {
    VulkanBinding::kActivationIn, VulkanBinding::kParamByLayout, VulkanBinding::kParamByLayout,
    VulkanBinding::kActivationOut};

// How many params the function reads, each with a value for every channel.
constexpr int paramCount(UnaryFunction function) {
  if (function == UnaryFunction::kPrelu) return 1;
  return function == UnaryFunction::kClamp ? 2 : 0;
}

// Uploads the params that the function reads; kBadArgument when one is missing or short.
Result upload(const LayerView& op, UnaryFunction function);
Result record(const LayerView& op, VkStep& step, UnaryFunction function, const UnaryArguments& a);

template <class Layer>
UnaryArguments argumentsOf(const Layer& layer) {
  UnaryArguments a;
  if constexpr (requires { layer.alpha; }) a.alpha = layer.alpha;
  if constexpr (requires { layer.beta; }) a.beta = layer.beta;
  return a;
}

}  // namespace vulkan_unary

template <ClassId Id, class LayerT, UnaryFunction Function, bool Codes = false>
struct QenN_UnaryVkEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = LayerT;
  static constexpr std::string_view kShader = unaryRow(Function).name;
  static constexpr auto& kBindings = vulkan_unary::kBindings;
  static constexpr bool kCodes = Codes;

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 9> reserved{};

  Result init(const Op<Layer>& op) { return vulkan_unary::upload(op, Function); }
  Result prepare(const Op<Layer>& op) {
    return vulkan_unary::record(op, step, Function, vulkan_unary::argumentsOf(op.layer));
  }
};

using QenN_PReluVkEnv = QenN_UnaryVkEnv<0x396, QenN_PReluLayer, UnaryFunction::kPrelu>;
using QenN_Relu6VkEnv = QenN_UnaryVkEnv<0x397, QenN_Relu6Layer, UnaryFunction::kRelu6>;
using QenN_TanhVkEnv = QenN_UnaryVkEnv<0x395, QenN_TanhLayer, UnaryFunction::kTanh>;
using QenN_SigmoidVkEnv = QenN_UnaryVkEnv<0x37E, QenN_SigmoidLayer, UnaryFunction::kSigmoid>;
using QenN_HardSwishVkEnv = QenN_UnaryVkEnv<0x398, QenN_HardSwishLayer, UnaryFunction::kHardSwish>;
using QenN_EluVkEnv = QenN_UnaryVkEnv<0x38F, QenN_EluLayer, UnaryFunction::kElu>;
using QenN_ClampVkEnv = QenN_UnaryVkEnv<0x399, QenN_ClampLayer, UnaryFunction::kClamp>;
static_assert(sizeof(QenN_EluVkEnv) == 56);

// The sigmoid of 8-bit codes.
struct QenN_SigmoidQuantVkEnv {
  static constexpr ClassId kClassId = 0x429;
  using Layer = QenN_SigmoidLayer;
  static constexpr char kShader[] = "sigmoid_quant";
  static constexpr auto& kBindings = vulkan_unary::kBindings;
  static constexpr bool kCodes = true;

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 9> reserved{};

  Result prepare(const Op<Layer>& op) {
    return vulkan_unary::record(op, step, UnaryFunction::kSigmoid, {});
  }
};
static_assert(sizeof(QenN_SigmoidQuantVkEnv) == 56);

// The math functions' codes are the device program's, and no shader defines them: init finds no
// pipeline and answers kUnavailable, as a device without the program would.
struct QenN_MathVkEnv {
  static constexpr ClassId kClassId = 0x3B8;
  using Layer = QenN_MathLayer;
  static constexpr char kShader[] = "math";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 9> reserved{};

  // Only reached if a pipeline was made after all; there is still nothing to record.
  static Result prepare(const Op<Layer>& /*op*/) { return Result::kUnavailable; }
};
static_assert(sizeof(QenN_MathVkEnv) == 56);

}  // namespace zephyl::nn
