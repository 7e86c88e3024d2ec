// The fixed curves between linear light and the 10-bit codes on which the tone mapping works. Of
// each pair one curve is derived from the other, since gains are read from their round trip.
#pragma once

#include <cstdint>
#include <vector>

namespace zephyl {

inline constexpr int kMaxCode = 1023;
inline constexpr int kMaxLinear = 4095;

// Code to 12-bit linear: undoes the preview curve, with which brackets and thumbnails are coded.
const std::vector<uint16_t>& linearisationCurve();

// The dynamic-range module's own pair: code to 12-bit linear, strictly rising, and back.
const std::vector<uint16_t>& DRO_DecodeCurve();
const std::vector<uint16_t>& DRO_EncodeCurve();

}  // namespace zephyl
