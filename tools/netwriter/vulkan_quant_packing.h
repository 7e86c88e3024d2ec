// Packs 8-bit weights into the byte orders that the Vulkan 8-bit shaders read, four codes to a
// word. Positions that no weight maps to hold the weight zero point, so that they add nothing to a
// sum of codes times weights less that zero point.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zephyl::nn::writer {

// Convolution weights [N][C][K] of one group to blocks of four outputs by four inputs: weight
// (n, c, k) lands at byte k S + 16 ceil(C/4) (n div 4) + 4 (n mod 4) + 16 (c div 4) + (c mod 4),
// S = 16 ceil(C/4) ceil(N/4). `zeroPoints` holds one value, or one for each output channel.
std::vector<uint8_t> VulkanPackQuantWeights(std::span<const uint8_t> weights, int outputs,
                                            int inputs, int taps,
                                            std::span<const int32_t> zeroPoints);

// Depthwise weights [N][K] (one input channel to each output): weight (n, k) lands at byte
// k 4 ceil(N/4) + n.
std::vector<uint8_t> VulkanPackQuantDepthwise(std::span<const uint8_t> weights, int outputs,
                                              int taps, std::span<const int32_t> zeroPoints);

// Inner-product weights [N][C][K] (K the positions of a plane) to groups of four outputs,
// interleaved per input channel: weight (n, c, k) lands at byte
// k S + 16 ceil(C/4) (n div 4) + 4 c + (n mod 4), S = 16 ceil(C/4) ceil(N/4).
std::vector<uint8_t> VulkanPackQuantInnerProduct(std::span<const uint8_t> weights, int outputs,
                                                 int inputs, int taps, int32_t zeroPoint);

}  // namespace zephyl::nn::writer
