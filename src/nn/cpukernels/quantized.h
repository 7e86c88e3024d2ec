// The arithmetic of 8-bit convolutions.
//
// A sum starts at the bias and adds input byte times (weight - weight zero point) for every tap.
// The input zero point is never subtracted: models fold it into the bias. The sum is requantized
// once, and no activation follows.
#pragma once

#include <cstdint>

#include "nn/core/requantizer.h"

namespace zephyl::nn {

// A weight as it enters the products: the difference is formed in 16 bits.
constexpr int32_t quantizedTap(uint8_t weight, int32_t zeroPoint) {
  return static_cast<int16_t>(weight - static_cast<uint16_t>(zeroPoint));
}

// The parameters of a layer's output channels.
struct ConvQuantization {
  const int32_t* biases;  // null for none; always one for each channel
  const int32_t* multipliers;
  const int32_t* shifts;
  const int32_t* weightZeroPoints;
  bool perChannel;  // otherwise entry 0 of the three arrays serves every channel
  uint8_t outputZeroPoint;

  int32_t bias(int channel) const { return biases != nullptr ? biases[channel] : 0; }
  int32_t weightZeroPoint(int channel) const { return weightZeroPoints[entry(channel)]; }
  Requantizer requantizer(int channel) const {
    return {multipliers[entry(channel)], shifts[entry(channel)], outputZeroPoint};
  }

  // The parameters of the channels from `first` on.
  ConvQuantization from(int first) const {
    return {biases != nullptr ? biases + first : nullptr,
            multipliers + entry(first),
            shifts + entry(first),
            weightZeroPoints + entry(first),
            perChannel,
            outputZeroPoint};
  }

 private:
  int entry(int channel) const { return perChannel ? channel : 0; }
};

void requantizeRun(const int32_t* sums, int count, Requantizer requantizer, uint8_t* bytes);

}  // namespace zephyl::nn
