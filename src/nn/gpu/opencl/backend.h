// The back end of OpenCL nets: it holds the runtime for each net, and puts the net's params and
// its external buffer on the device.
//
// In buffer mode the param block is uploaded once and every param is a view into it. In image mode
// each param is copied into an object of its own.
#pragma once

#include "nn/core/backend.h"

namespace zephyl::nn {

// A workspace of this size holds, in its first word, the buffer that the params share.
inline constexpr uint32_t kOclWorkspaceBytes = 16;

const QenN_Backend& openClBackend();

}  // namespace zephyl::nn
