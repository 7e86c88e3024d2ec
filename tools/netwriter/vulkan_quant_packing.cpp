/*
 * Three packers share one routine and differ in two functions they hand it: `place` gives the byte
 * of a weight, and `owner` gives the output channel whose zero point fills a byte. The two must
 * agree on the layout, or padding would carry the wrong channel's zero point. Sizes are rounded up
 * to whole groups of four.
 */
#include "netwriter/vulkan_quant_packing.h"

#include <algorithm>
#include <cstddef>

#include "imgcore/numeric.h"
#include "netwriter/target.h"

namespace zephyl::nn::writer {
namespace {

size_t fours(int count) { return static_cast<size_t>((count + 3) / 4); }

uint8_t zeroOf(std::span<const int32_t> zeroPoints, int output) {
  require(!zeroPoints.empty(), "8-bit weights need a zero point");
  // A single zero point serves every output. With several, the index is capped at the last,
  // because padding can belong to an output past the real ones: with 6 outputs, owners 6 and 7 use
  // entry 5.
  const size_t at = zeroPoints.size() > 1 ? static_cast<size_t>(output) : 0;
  return saturateCast<uint8_t>(zeroPoints[std::min(at, zeroPoints.size() - 1)]);
}

// Fills a block of `bytes` with each output channel's zero point where its bytes will be, and
// then moves every weight to `place(n, c, k)`.
template <class Place, class Owner>
std::vector<uint8_t> pack(std::span<const uint8_t> weights, int outputs, int inputs, int taps,
                          size_t bytes, std::span<const int32_t> zeroPoints, Place place,
                          Owner owner) {
  // The product is taken in 64 bits so that large shapes do not overflow an int before the
  // comparison.
  require(std::ssize(weights) == int64_t{outputs} * inputs * taps,
          "the weights do not fit their shape");
  std::vector<uint8_t> packed(bytes);
  // The fill must come first, since it covers every byte and the loop below then overwrites those
  // that hold weights.
  for (size_t i = 0; i < bytes; ++i) packed[i] = zeroOf(zeroPoints, owner(i));
  size_t from = 0;
  for (int n = 0; n < outputs; ++n)
    for (int c = 0; c < inputs; ++c)
      for (int k = 0; k < taps; ++k) packed[place(n, c, k)] = weights[from++];
  return packed;
}

}  // namespace

std::vector<uint8_t> VulkanPackQuantWeights(std::span<const uint8_t> weights, int outputs,
                                            int inputs, int taps,
                                            std::span<const int32_t> zeroPoints) {
  // With 6 outputs, 5 inputs and one tap, inFours is 2 and tapBytes is 64. Weight (5, 4, 0) lands
  // at 32 + 4 + 16 + 0 = 52.
  const size_t inFours = fours(inputs);
  const size_t tapBytes = 16 * inFours * fours(outputs);
  const auto place = [&](int n, int c, int k) {
    const auto un = static_cast<size_t>(n);
    const auto uc = static_cast<size_t>(c);
    return static_cast<size_t>(k) * tapBytes + 16 * inFours * (un / 4) + 4 * (un % 4) +
           16 * (uc / 4) + uc % 4;
  };
  // A padding byte belongs to the output whose word it lies in: the fifth and fourth bits.
  const auto owner = [&](size_t at) {
    // Byte 52 of that example gives 52 / 32 * 4 + 4 / 4 = 5, the same output; bytes 53 to 55 are
    // its padding.
    const size_t inTap = at % tapBytes;
    return static_cast<int>(inTap / (16 * inFours) * 4 + inTap % 16 / 4);
  };
  return pack(weights, outputs, inputs, taps, static_cast<size_t>(taps) * tapBytes, zeroPoints,
              place, owner);
}

std::vector<uint8_t> VulkanPackQuantDepthwise(std::span<const uint8_t> weights, int outputs,
                                              int taps, std::span<const int32_t> zeroPoints) {
  const size_t tapBytes = 4 * fours(outputs);
  const auto place = [&](int n, int /*c*/, int k) {
    return static_cast<size_t>(k) * tapBytes + static_cast<size_t>(n);
  };
  // Outputs lie one byte apart, so the position within a tap is the output itself.
  const auto owner = [&](size_t at) { return static_cast<int>(at % tapBytes); };
  return pack(weights, outputs, 1, taps, static_cast<size_t>(taps) * tapBytes, zeroPoints, place,
              owner);
}

std::vector<uint8_t> VulkanPackQuantInnerProduct(std::span<const uint8_t> weights, int outputs,
                                                 int inputs, int taps, int32_t zeroPoint) {
  const size_t inFours = fours(inputs);
  const size_t tapBytes = 16 * inFours * fours(outputs);
  const auto place = [&](int n, int c, int k) {
    const auto un = static_cast<size_t>(n);
    // Here the output, not the input, picks the byte within a word: for 6 outputs and 5 inputs,
    // weight (5, 4, 0) lands at 32 + 16 + 1 = 49.
    return static_cast<size_t>(k) * tapBytes + 16 * inFours * (un / 4) +
           4 * static_cast<size_t>(c) + un % 4;
  };
  // One zero point covers all outputs, so the owner can be 0 for every byte.
  const int32_t zeroPoints[] = {zeroPoint};
  return pack(weights, outputs, inputs, taps, static_cast<size_t>(taps) * tapBytes, zeroPoints,
              place, [](size_t) { return 0; });
}

}  // namespace zephyl::nn::writer
