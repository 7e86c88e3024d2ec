/*
 * Describes the three scratch tensors of a group normalisation and has vkPlanScratch reserve them.
 * Each request carries a pointer into blocks, through which the index comes back;
 * QenN_GroupNormVkEnv::init later finds its tensors by those indices.
 */
#include "nn/ops/norm/group_norm_vulkan_plan.h"

#include <array>

#include "nn/gpu/vulkan/memory_context.h"

namespace zephyl::nn {

Result QenN_GroupNormVk_Plan(QenN_Net& net, QenN_GroupNormVkBlocks& blocks,
                             const QenN_GroupNormLayer& layer, const QenN_Tensor& input,
                             Ref<QenN_MemCtx> context) {
  QenN_Tensor small;
  small.dataType = input.dataType;
  small.dims = {.n = input.dims.n,
                .c = layer.groups != 0 ? input.dims.c / static_cast<int32_t>(layer.groups) : 0,
                .h = 1,
                .w = 1};
  // Starting from the small tensor keeps the data type and N equal in all three requests.
  QenN_Tensor whole = small;
  whole.dims.c = input.dims.c;
  whole.dims.h = input.dims.h;
  whole.dims.w = input.dims.w;
  // Acquired in this order and released in the same: means, variances, squares.
  std::array<VkScratchRequest, 3> requests = {VkScratchRequest{&blocks.means, small},
                                              VkScratchRequest{&blocks.variances, small},
                                              VkScratchRequest{&blocks.squares, whole}};
  return vkPlanScratch(net, context, requests);
}

}  // namespace zephyl::nn
