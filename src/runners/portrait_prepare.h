// Fills a portrait net's 8-bit input from a caller's image: crop, scale to the net's size, quarter
// turn and, for two-plane YUV, conversion to B, G, R.
#pragma once

#include <cstdint>

#include "runners/portrait_engine.h"

namespace zephyl {

inline constexpr uint8_t kQsegBilinear = 0;
inline constexpr uint8_t kQsegArea = 1;
inline constexpr uint8_t kQsegResample = 2;

// `rect` is inclusive, in either corner order, or null for the whole image; `rotation` is
// clockwise, in degrees. `dst` holds the net's width x height pixels of 3 bytes, or 1 for a gray
// source.
Status QsegPrep_ToNetInput(const QsegEngine& engine, const OvraImage* src, const QsegRect* rect,
                           uint32_t rotation, uint8_t* dst, uint8_t mode);

// Packed images; 0, 90, 180, 270 or 360 degrees clockwise, else kBadArgument.
Status QsegRotateInterleaved(uint32_t angle, const uint8_t* src, uint8_t* dst, int bytesPerPixel,
                             int width, int height);

// The crop of a rectangle in a width x height image: corners sorted and held inside, the left and
// top even, the width and height even and at least 2. kBadArgument for a side below 2.
Status QsegNormalizeRect(int height, int width, QsegRect* rect);

}  // namespace zephyl
