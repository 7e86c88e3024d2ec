#include "nn/gpu/vulkan/backend.h"

#include "nn/core/tensor.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/tensor.h"

namespace zephyl::nn {

void VkBackendRelease(QenN_BackendInstance& /*instance*/) {}

Result VkBackendSetupParam(QenN_BackendInstance& /*instance*/, QenN_Net& /*net*/,
                           Ref<QenN_Tensor> /*ref*/) {
  return Result::kOk;
}

void VkBackendReleaseParam(QenN_BackendInstance& /*instance*/, QenN_Net& net,
                           Ref<QenN_Tensor> ref) {
  if (!ref) {
    QenN_VkMemCtx_ReleaseRuntime(net);
    return;
  }
  QenN_Tensor& param = net[ref];
  VulkanDestroyTensor(param.dataAs<VulkanTensor>());
  param.data = nullptr;
}

}  // namespace zephyl::nn
