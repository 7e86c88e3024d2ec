// Bringing 16-bit images to another exposure or bit depth.
//
// The destination already has the source's size and type, and may be the source. Results are
// clipped to `bits` bits.
#pragma once

#include "imgcore/mat.h"
#include "runstate/frame.h"

namespace zephyl {

// Converts the samples and black levels of every frame in place.
void batchConvertRawBits(Frames& frames, int toBits);

// These two round to nearest: one channel, three channels.
void scaleRaw(const zvk::Mat& src, zvk::Mat& dst, int bits, float factor);
void scaleRawBGR(const zvk::Mat& src, zvk::Mat& dst, int bits, float factor);

// Three channels; drops the fraction.
void scale_bgr(const zvk::Mat& src, zvk::Mat& dst, int bits, float scale);

}  // namespace zephyl
