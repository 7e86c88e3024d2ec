// The Vulkan back end. Params stay in the param block: each operator makes the device buffers it
// reads, in the packing that its shader wants, and stores them in the param's data field, which
// this back end empties at destroy.
#pragma once

#include "nn/core/backend.h"

namespace zephyl::nn {

const QenN_Backend& vulkanBackend();

}  // namespace zephyl::nn
