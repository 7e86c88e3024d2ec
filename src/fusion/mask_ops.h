// In-place operations on 8-bit masks, in which 255 is inside and 0 outside, at any size.
#pragma once

#include "imgcore/mat.h"

namespace zephyl {

zvk::Mat zeroMask(zvk::Size size);

// destination = max(destination, source). The source is at least as large.
void maxMask(const zvk::Mat& destination, const zvk::Mat& source);

// 255 above the threshold, else 0.
void binarise(const zvk::Mat& mask, int threshold = 0);

// By that many pixels. A mask of a single row or column stays as it is.
void erode(const zvk::Mat& mask, int pixels);
void grow(const zvk::Mat& mask, int pixels);

// Removes specks, and fills gaps, of up to twice that many pixels across.
void openMask(const zvk::Mat& mask, int pixels);
void closeMask(const zvk::Mat& mask, int pixels);

// The mean over a square window, for a plane of any depth, even one smaller than the window.
void boxSmooth(const zvk::Mat& plane, int side);

}  // namespace zephyl
