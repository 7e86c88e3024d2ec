// Planning the scratch block of a Vulkan convolution: the padded copy of the input that the 8-bit
// convolution reads when its layer has pads, and that the float one reads in buffer mode or for a
// border other than the constant. The planning step says what the block must hold and
// marks the OpEnv as using it; the block itself comes from whichever planner runs the step: the
// net writer's lifetime plan, or, on a net's memory context, an acquire released at once, so that
// OpEnvs planned after it in run order may share the block (blocks only grow, so every OpEnv that
// used one still fits).
#pragma once

#include <cstdint>
#include <optional>

#include "nn/core/net.h"
#include "nn/core/tensor.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/ops/convolution/convolution.h"
#include "nn/ops/convolution/convolution_quant_vulkan.h"
#include "nn/ops/convolution/convolution_vulkan.h"

namespace zephyl::nn {

// Nothing for a layer without pads whose OpEnv asks for no copy; otherwise the OpEnv's padding
// flag set and a request of the input's type, N, C and D, with the pads around its H and W.
std::optional<VkScratchRequest> convVkPadRequest(QenN_ConvQuantVkEnv& env,
                                                 const QenN_ConvParam& param,
                                                 const QenN_Tensor& input);
std::optional<VkScratchRequest> convVkPadRequest(QenN_ConvVkEnv& env, const QenN_ConvParam& param,
                                                 const QenN_Tensor& input);

// The same request planned on a net's memory context: acquired, its block's index kept in the
// OpEnv, and released again. kNoMemory when the arena has no room for another block.
Result QenN_ConvVk_PlanPad(QenN_Net& net, QenN_ConvQuantVkEnv& env, const QenN_ConvParam& param,
                           const QenN_Tensor& input, Ref<QenN_MemCtx> context);
Result QenN_ConvVk_PlanPad(QenN_Net& net, QenN_ConvVkEnv& env, const QenN_ConvParam& param,
                           const QenN_Tensor& input, Ref<QenN_MemCtx> context);

}  // namespace zephyl::nn
