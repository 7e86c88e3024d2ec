// The 3-D pooling formula, also for 8-bit data, whose averages hold the pad byte where a window
// leaves the data.
#pragma once

#include <cstdint>
#include <optional>

#include "netwriter/ops/pooling3d.h"
#include "nn/support/reference.h"

namespace zephyl::nn::test {

Array pooling3dReference(const writer::Pooling3D& op, const Array& input,
                         std::optional<uint8_t> padByte);

}  // namespace zephyl::nn::test
