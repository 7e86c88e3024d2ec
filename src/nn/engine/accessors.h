// The slots through which a caller describes its buffers, shared by the device families.
// A setter only stores, and marks the net if the value differs; a bad index is ignored.
#pragma once

#include <cstdint>

#include "nn/engine/net_impl.h"

namespace zephyl::nn {

// Fills the slots of inputs, outputs, their shapes and the run-time parameters.
void addAccessorSlots(QenN_NetImpl& family);

}  // namespace zephyl::nn
