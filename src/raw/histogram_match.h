// Bringing an 8-bit image to the brightness of another, so that frames of different exposure look
// alike to the tracker. The deciles of one are mapped to the other's, with straight lines between.
#pragma once

#include <cstdint>

#include "imgcore/mat.h"

namespace zephyl {

inline constexpr int kGrayLevels = 256;

// Counts the samples of an 8UC1 image, from zero.
void getHist(uint32_t hist[kGrayLevels], const zvk::Mat& src);

// The new value for each value of the source. Both histograms count `samples` samples.
void buildMatchTable(uint8_t table[kGrayLevels], const uint32_t source[kGrayLevels],
                     const uint32_t reference[kGrayLevels], int64_t samples);

// In place.
void applyGrayTable(const zvk::Mat& image, const uint8_t table[kGrayLevels]);

// All three steps on src, which has ref's size. Returns 0.
int matchHistogram(zvk::Mat& src, const zvk::Mat& ref);

}  // namespace zephyl
