#include "netwriter/weight_packing.h"

#include "imgcore/numeric.h"

namespace zephyl::nn::writer {
namespace {

constexpr int kGroup = 4;  // output channels that lie side by side
constexpr int kTaps = 9;

template <class T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
  const auto bytes = std::as_bytes(std::span(values));
  return {bytes.begin(), bytes.end()};
}

// The first `grouped` filters, rounded up to whole groups, as [group][element][4] with each filter
// lengthened to `paddedLength`. The remaining ones follow as they are.
template <class T>
std::vector<T> interleave(std::span<const T> weights, int outputs, int grouped,
                          size_t paddedLength) {
  const size_t length = weights.size() / outputs;
  std::vector<T> packed(alignUp(grouped, kGroup) * paddedLength);
  for (int output = 0; output < grouped; ++output) {
    for (size_t i = 0; i < length; ++i) {
      packed[(output / kGroup * paddedLength + i) * kGroup + output % kGroup] =
          weights[output * length + i];
    }
  }
  packed.insert(packed.end(), weights.begin() + grouped * length, weights.end());
  return packed;
}

// scale * G g G' for every filter g, with `offset` taken off its taps first.
template <class Packed, class T>
std::vector<Packed> winograd(std::span<const T> weights, int outputs, int inputs, double offset,
                             double scale) {
  constexpr int kSide = 4;
  constexpr double kG[kSide][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
  std::vector<Packed> packed;
  for (int position = 0; position < kSide * kSide; ++position) {
    std::vector<Packed> slab;
    for (size_t filter = 0; filter < weights.size(); filter += kTaps) {
      double value = 0.0;
      for (int tap = 0; tap < kTaps; ++tap) {
        value += kG[position / kSide][tap / 3] * (weights[filter + tap] - offset) *
                 kG[position % kSide][tap % 3];
      }
      slab.push_back(static_cast<Packed>(scale * value));
    }
    slab = interleave<Packed>(slab, outputs, outputs, alignUp(inputs, kGroup));
    packed.insert(packed.end(), slab.begin(), slab.end());
  }
  return packed;
}

template <class T>
std::vector<T> rearrange(std::span<const T> weights, int outputs, int inputs, Layout layout) {
  const int wholeGroups = alignDown(outputs, kGroup);
  switch (layout) {
    case Layout::kPacked1x1:
      return interleave(weights, outputs, wholeGroups, alignUp(inputs, 2));
    case Layout::kPacked3x3S1:
    case Layout::kPacked3x3S2:
      // Three leftover channels are worth a group of their own.
      return interleave(weights, outputs, outputs % kGroup == kGroup - 1 ? outputs : wholeGroups,
                        inputs * kTaps);
    default:
      return {weights.begin(), weights.end()};
  }
}

}  // namespace

std::vector<std::byte> packWeights(std::span<const float> weights, int outputs, int inputs,
                                   Layout layout) {
  if (layout == Layout::kPackedWinograd)
    return bytesOf(winograd<float>(weights, outputs, inputs, 0.0, 1.0));
  return bytesOf(rearrange(weights, outputs, inputs, layout));
}

std::vector<std::byte> packWeights(std::span<const uint8_t> weights, int outputs, int inputs,
                                   Layout layout, uint8_t zeroPoint) {
  // Four times the transform is a whole number.
  if (layout == Layout::kPackedWinograd)
    return bytesOf(winograd<int16_t>(weights, outputs, inputs, zeroPoint, 4.0));
  return bytesOf(rearrange(weights, outputs, inputs, layout));
}

}  // namespace zephyl::nn::writer
