// Packs convolution weights into the stored layouts of the cached CPU kernels.
//
// `weights` are plain: [output][input][row][column]. Padding entries are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nn/core/codes.h"

namespace zephyl::nn::writer {

// `layout` is one of the four packed ones; any other leaves the weights plain.
std::vector<std::byte> packWeights(std::span<const float> weights, int outputs, int inputs,
                                   Layout layout);

// Only the Winograd layout, which stores 16-bit differences, depends on the zero point.
std::vector<std::byte> packWeights(std::span<const uint8_t> weights, int outputs, int inputs,
                                   Layout layout, uint8_t zeroPoint);

}  // namespace zephyl::nn::writer
