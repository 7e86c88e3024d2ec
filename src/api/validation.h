// What the exports check before they touch a buffer, so that nothing a caller passes reaches an
// assertion. Each check returns kOk, or logs why not and returns kBadArgument.
#pragma once

#include "imgcore/status.h"
#include "runstate/parameters.h"

namespace zephyl {

// Keeps the byte size of every intermediate image within 31 bits.
inline constexpr int kLargestSide = 16384;

Status checkFrameCount(int32_t count);

// Even, positive and not too large.
Status checkFrameSize(zvk::Size size);

// A known format, a sound size, and a plane of packed rows.
Status checkRawImage(const OvraImage& image);

// Two planes with room for a frame of that size.
Status checkOutputImage(const OvraImage& image, zvk::Size frame);

// The ISP gain, the white balance and the black levels.
Status checkCorrections(const _tag_RAWImage& frame);

Status checkShadingTable(const _tag_QEN_LenshadingTable& table);

}  // namespace zephyl
