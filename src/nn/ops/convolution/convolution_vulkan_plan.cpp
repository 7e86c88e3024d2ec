#include "nn/ops/convolution/convolution_vulkan_plan.h"

#include <algorithm>

namespace zephyl::nn {

std::optional<VkScratchRequest> convVkPadRequest(QenN_ConvQuantVkEnv& env,
                                                 const QenN_ConvParam& param,
                                                 const QenN_Tensor& input) {
  if (!param.pads().any() && env.paddingFlag == 0) return std::nullopt;
  env.paddingFlag = 1;
  VkScratchRequest request;
  request.index = &env.scratchIndex;
  request.shape.dataType = input.dataType;
  request.shape.layout = input.layout;
  Dims& wide = request.shape.dims;
  wide = input.dims;
  wide.d = std::max(wide.d, 1);
  wide.w += param.pad_left + param.pad_right;
  wide.h += param.pad_top + param.pad_bottom;
  return request;
}

Result QenN_ConvVk_PlanPad(QenN_Net& net, QenN_ConvQuantVkEnv& env, const QenN_ConvParam& param,
                           const QenN_Tensor& input, Ref<QenN_MemCtx> context) {
  std::optional<VkScratchRequest> request = convVkPadRequest(env, param, input);
  if (!request) return Result::kOk;
  return vkPlanScratch(net, context, std::span(&*request, 1));
}

}  // namespace zephyl::nn
