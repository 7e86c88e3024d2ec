#include "netwriter/vulkan_packing.h"

#include <algorithm>
#include <cstring>

#include "nn/core/half.h"

namespace zephyl::nn::writer {
namespace {

int fours(int count) { return (count + 3) / 4; }

}  // namespace

std::vector<float> VulkanPackWeightsKO4I4(std::span<const float> weights, int outputs, int inputs,
                                          int taps) {
  const size_t block = size_t{16} * fours(inputs) * fours(outputs);
  std::vector<float> packed(block * taps, 0.0F);
  for (int o = 0; o < outputs; ++o) {
    for (int i = 0; i < inputs; ++i) {
      for (int k = 0; k < taps; ++k) {
        const size_t at = k * block + size_t{16} * (o / 4) * fours(inputs) + size_t{16} * (i / 4) +
                          size_t{4} * (i % 4) + o % 4;
        packed[at] = weights[(size_t{1} * o * inputs + i) * taps + k];
      }
    }
  }
  return packed;
}

std::vector<float> VulkanPackChannels4(std::span<const float> values, int channels) {
  std::vector<float> packed(size_t{4} * fours(channels), 0.0F);
  std::copy_n(values.begin(), std::min<size_t>(values.size(), channels), packed.begin());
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
    std::memcpy(&bytes[i * sizeof(half)], &half, sizeof(half));
  }
  return bytes;
}

}  // namespace zephyl::nn::writer
