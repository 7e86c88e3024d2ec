/*
 * Turns a convolution's pads into a scratch request for the padded copy of its input, and plans
 * that request on the net's memory context. The two request overloads pick the flag and index
 * words of their own OpEnv type, and one template runs the planning step for both. A request
 * carries the address of the OpEnv's index word, so the OpEnv must stay where it is until the
 * planner has used the request.
 */
#include "nn/ops/convolution/convolution_vulkan_plan.h"

#include <algorithm>

namespace zephyl::nn {
namespace {

// Both convolutions keep the same two words under names of their own.
std::optional<VkScratchRequest> padRequest(uint32_t& flag, int32_t& index,
                                           const QenN_ConvParam& param, const QenN_Tensor& input) {
  // A flag that is already set asks for the copy even when the pads are zero, and nothing here
  // clears it again.
  if (!param.pads().any() && flag == 0) return std::nullopt;
  flag = 1;
  VkScratchRequest request;
  request.index = &index;
  request.shape.dataType = input.dataType;
  request.shape.layout = input.layout;
  Dims& wide = request.shape.dims;
  wide = input.dims;
  // A depth of 0 counts as 1, so that the request does not come out with an empty extent.
  wide.d = std::max(wide.d, 1);
  // An input 224 wide with pads of 1 on either side asks for 226 columns.
  wide.w += param.pad_left + param.pad_right;
  wide.h += param.pad_top + param.pad_bottom;
  return request;
}

template <class Env>
Result planPad(QenN_Net& net, Env& env, const QenN_ConvParam& param, const QenN_Tensor& input,
               Ref<QenN_MemCtx> context) {
  std::optional<VkScratchRequest> request = convVkPadRequest(env, param, input);
  if (!request) return Result::kOk;
  return vkPlanScratch(net, context, std::span(&*request, 1));
}

}  // namespace

std::optional<VkScratchRequest> convVkPadRequest(QenN_ConvQuantVkEnv& env,
                                                 const QenN_ConvParam& param,
                                                 const QenN_Tensor& input) {
  return padRequest(env.paddingFlag, env.scratchIndex, param, input);
}

std::optional<VkScratchRequest> convVkPadRequest(QenN_ConvVkEnv& env, const QenN_ConvParam& param,
                                                 const QenN_Tensor& input) {
  return padRequest(env.pre_pad, env.pad_block, param, input);
}

Result QenN_ConvVk_PlanPad(QenN_Net& net, QenN_ConvQuantVkEnv& env, const QenN_ConvParam& param,
                           const QenN_Tensor& input, Ref<QenN_MemCtx> context) {
  return planPad(net, env, param, input, context);
}

Result QenN_ConvVk_PlanPad(QenN_Net& net, QenN_ConvVkEnv& env, const QenN_ConvParam& param,
                           const QenN_Tensor& input, Ref<QenN_MemCtx> context) {
  return planPad(net, env, param, input, context);
}

}  // namespace zephyl::nn
