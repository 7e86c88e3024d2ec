// The Vulkan back end's table: the runtime's services, and the chooser of Vulkan OpEnvs.

#include "nn/engine/choosers.h"
#include "nn/engine/devices.h"
#include "nn/gpu/vulkan/backend.h"

namespace zephyl::nn {
namespace {

QenN_BackendInstance* getInstance() {
  static QenN_BackendInstance instance{&vulkanBackend(), QenN_DeviceCode::kVulkan};
  return &instance;
}

constexpr QenN_Backend kBackend = {
    .getInstance = getInstance,
    .release = VkBackendRelease,
    .setupParam = VkBackendSetupParam,
    .releaseParam = VkBackendReleaseParam,
    .chooseOpEnv = chooseVulkanOpEnv,
};

}  // namespace

const QenN_Backend& vulkanBackend() { return kBackend; }

}  // namespace zephyl::nn
