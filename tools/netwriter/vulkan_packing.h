// Packs params into the texels that Vulkan shaders read: four channels to a texel, in the net's
// precision. Positions that no value maps to are zero.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "nn/core/codes.h"

namespace zephyl::nn::writer {

// Weights [O][I][K] to [K][O / 4][pad4(I)][O mod 4]: element (o, i, k) lands at
// k ceil(I/4) ceil(O/4) 16 + (o div 4) ceil(I/4) 16 + (i div 4) 16 + (i mod 4) 4 + (o mod 4).
std::vector<float> VulkanPackWeightsKO4I4(std::span<const float> weights, int outputs, int inputs,
                                          int taps);

// One value for each channel, padded to whole texels; none stands for zeros.
std::vector<float> VulkanPackChannels4(std::span<const float> values, int channels);

// The bytes of those values as float32 or, for a half net, float16.
std::vector<std::byte> texelBytes(std::span<const float> values, QenN_DataType type);

}  // namespace zephyl::nn::writer
