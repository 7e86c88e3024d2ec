/*
 * Allocates the arrays that the engine's host packers write into, and turns float values into the
 * bytes of the net's precision. Weights of a half net go straight to the half packer; other
 * weights are packed as floats and then copied out as bytes.
 */
#include "netwriter/vulkan_packing.h"

#include <algorithm>
#include <cstring>

#include "nn/core/half.h"

namespace zephyl::nn::writer {
namespace {

constexpr int kLanes = 4;  // channels of a texel

// Rounds up to whole texels: 5 channels take 2, and 0 take none.
int fours(int count) { return (count + kLanes - 1) / kLanes; }

}  // namespace

std::vector<float> VulkanPackWeightsKO4I4(std::span<const float> weights, int outputs, int inputs,
                                          int taps) {
  std::vector<float> packed(vulkanWeightElements(taps, inputs, outputs), 0.0F);
  VulkanPackWeightsKO4I4(packed.data(), weights.data(), taps, 1, inputs, outputs);
  return packed;
}

std::vector<std::byte> vulkanWeightBytes(std::span<const float> weights, int outputs, int inputs,
                                         int taps, QenN_DataType type) {
  const size_t elements = vulkanWeightElements(taps, inputs, outputs);
  // Every type but float16 is stored as float32.
  if (type != QenN_DataType::kFloat16) {
    const std::vector<float> packed = VulkanPackWeightsKO4I4(weights, outputs, inputs, taps);
    return texelBytes(packed, type);
  }
  std::vector<uint16_t> halves(elements, 0);
  VulkanPackWeightsKO4I4Half(halves.data(), weights.data(), taps, 1, inputs, outputs);
  std::vector<std::byte> bytes(elements * sizeof(uint16_t));
  std::memcpy(bytes.data(), halves.data(), bytes.size());
  return bytes;
}

std::vector<float> VulkanPackChannels4(std::span<const float> values, int channels) {
  std::vector<float> packed(size_t{kLanes} * fours(channels), 0.0F);
  // A short list leaves the last channels zero, and values beyond `channels` are dropped. With 3
  // values for 6 channels, 3 are copied into an array of 8.
  const int given = static_cast<int>(std::min<size_t>(values.size(), channels));
  VulkanPackChannels4(packed.data(), values.data(), 1, 1, given, 0, kLanes, 0, 1);
  return packed;
}

std::vector<std::byte> texelBytes(std::span<const float> values, QenN_DataType type) {
  if (type != QenN_DataType::kFloat16) {
    std::vector<std::byte> bytes(values.size_bytes());
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
  }
  std::vector<std::byte> bytes(values.size() * sizeof(uint16_t));
  for (size_t i = 0; i < values.size(); ++i) {
    const uint16_t half = floatToHalf(values[i]);
    // Copied bytewise because the target is a byte array: value 3 fills bytes 6 and 7.
    std::memcpy(&bytes[i * sizeof(half)], &half, sizeof(half));
  }
  return bytes;
}

}  // namespace zephyl::nn::writer
