// Packs params into the texels that Vulkan shaders read: four channels to a texel, in the net's
// precision, as new arrays over the engine's host packers. Positions that no value maps to are
// zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "nn/core/codes.h"
#include "nn/gpu/vulkan/packing.h"

namespace zephyl::nn::writer {

// The host packers stay in reach beside the array forms of the same names.
using nn::VulkanPackChannels4;
using nn::VulkanPackWeightsKO4I4;
using nn::VulkanPackWeightsKO4I4Half;

// The KO4I4 weights of a layer with `taps` kernel positions, as a new array.
std::vector<float> VulkanPackWeightsKO4I4(std::span<const float> weights, int outputs, int inputs,
                                          int taps);

// The same weights as the bytes of the net's precision, float32 or, for a half net, float16
// packed by the half form (which rounds each weight once, as it packs it).
std::vector<std::byte> vulkanWeightBytes(std::span<const float> weights, int outputs, int inputs,
                                         int taps, QenN_DataType type);

// One value for each channel, padded to whole texels; none stands for zeros.
std::vector<float> VulkanPackChannels4(std::span<const float> values, int channels);

// The bytes of those values as float32 or, for a half net, float16.
std::vector<std::byte> texelBytes(std::span<const float> values, QenN_DataType type);

}  // namespace zephyl::nn::writer
