// The Vulkan back end's services. Params stay in the param block: each operator makes the device
// buffers it reads, in the packing that its shader wants, and stores them in the param's data
// field, which the back end empties at destroy. The engine puts these slots in its table, beside
// its chooser.
#pragma once

#include "nn/core/backend.h"

namespace zephyl::nn {

// The runtime reference goes with the net, in the net's own memory context.
void VkBackendRelease(QenN_BackendInstance& instance);
Result VkBackendSetupParam(QenN_BackendInstance& instance, QenN_Net& net, Ref<QenN_Tensor> ref);
// The last call names no tensor: then the runtime reference is given back.
void VkBackendReleaseParam(QenN_BackendInstance& instance, QenN_Net& net, Ref<QenN_Tensor> ref);

}  // namespace zephyl::nn
