#include "nn/gpu/vulkan/backend.h"

#include "nn/core/tensor.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/gpu/vulkan/tensor.h"

namespace zephyl::nn {
namespace {

using Instance = QenN_BackendInstance;

Instance* VkBackendInstance() {
  static Instance instance = {&vulkanBackend(), QenN_DeviceCode::kVulkan};
  return &instance;
}

// The runtime reference goes with the net, in the net's own memory context.
void VkBackendRelease(Instance& /*instance*/) {}

Result VkBackendSetupParam(Instance& /*instance*/, QenN_Net& /*net*/, Ref<QenN_Tensor> /*ref*/) {
  return Result::kOk;
}

// The last call names no tensor: then the runtime reference is given back.
void VkBackendReleaseParam(Instance& /*instance*/, QenN_Net& net, Ref<QenN_Tensor> ref) {
  if (!ref) {
    QenN_VkMemCtx_ReleaseRuntime(net);
    return;
  }
  QenN_Tensor& param = net[ref];
  VulkanDestroyTensor(param.dataAs<VulkanTensor>());
  param.data = nullptr;
}

constexpr QenN_Backend kBackend = {
    .getInstance = VkBackendInstance,
    .release = VkBackendRelease,
    .setupParam = VkBackendSetupParam,
    .releaseParam = VkBackendReleaseParam,
};

}  // namespace

const QenN_Backend& vulkanBackend() { return kBackend; }

}  // namespace zephyl::nn
