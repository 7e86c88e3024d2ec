// Small-window filters for one plane of bytes. They run on the calling thread and allocate nothing.
// Planes without a pitch argument have packed rows and sides of at least 2.
#pragma once

#include <cstdint>

#include "imgcore/status.h"

namespace zephyl {

// These three may work in place; `temp` is another plane of the same size.
// Binomial 1 4 6 4 1, truncated; the two outer rows and columns are filtered one way only.
Status Smooth5x5_U8(const uint8_t* src, uint8_t* dst, uint8_t* temp, int width, int height);
// Over the part of the window that lies inside the plane.
Status Dilate3x3_U8(const uint8_t* src, uint8_t* dst, uint8_t* temp, int width, int height);
Status Erode3x3_U8(const uint8_t* src, uint8_t* dst, uint8_t* temp, int width, int height);

// Not in place. The outer rows and columns are copied.
Status Median3x3_U8(const uint8_t* src, uint8_t* dst, int width, int height);

constexpr int meanFilterScratchBytes(int k, int width) { return (4 + 2 * k) * width; }

// The k x k mean with replicated edges, also in place. k is odd, from 3 to 257, and held to the
// width; sides are at least 4; the scratch is 4-byte aligned. The mean is truncated from just below
// its true value, so a flat plane loses 1.
Status MeanFilter(const uint8_t* src, uint8_t* dst, void* scratch, int k, int width, int height,
                  int pitch);

}  // namespace zephyl
