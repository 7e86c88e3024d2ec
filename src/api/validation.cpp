/*
 * Tests the sizes, planes, pitches and correction values of a call before any pixel is read or
 * written. Each check stops at its first failure, logs the offending value and returns the
 * refusal, which ZEPHYL_TRY hands up from the smaller checks to the larger ones. The order inside
 * a check matters: the size is bounded before row lengths are computed from it. Nothing is
 * modified, and no state is kept between calls.
 */
#include "api/validation.h"

#include <algorithm>
#include <cmath>

#include "api/api_log.h"
#include "api/records.h"

namespace zephyl {
namespace {

// An int on purpose: multiplied by a size_t, a width would make the pitch comparison in
// checkOutputImage unsigned, and a negative pitch would pass as a huge one.
constexpr int kSampleBytes = sizeof(uint16_t);

// A NaN fails the first comparison; infinity passes it and needs the second.
bool isPositiveAndFinite(float value) { return value > 0 && std::isfinite(value); }

Status checkPlane(const char* name, const uint8_t* plane) {
  if (!plane) return refuse("the %s plane is null", name);
  if (reinterpret_cast<uintptr_t>(plane) % kSampleBytes != 0) {
    return refuse("the %s plane lies at an odd address", name);
  }
  return kOk;
}

}  // namespace

Status checkFrameCount(int32_t count) {
  if (count <= QEN_ZEPHYL_MAX_FRAMES) return kOk;
  return refuse("a burst of %d frames; the most is %d", count, QEN_ZEPHYL_MAX_FRAMES);
}

Status checkFrameSize(zvk::Size size) {
  const auto isSound = [](int side) { return side > 0 && side <= kLargestSide && side % 2 == 0; };
  if (isSound(size.width) && isSound(size.height)) return kOk;
  return refuse("the size %d x %d; both must be even, from 2 to %d", size.width, size.height,
                kLargestSide);
}

Status checkRawImage(const OvraImage& image) {
  uint16_t depth = 0;
  uint32_t pattern = 0;
  SplitRawFormat(image.u32PixelArrayFormat, &depth, &pattern);
  // SplitRawFormat leaves depth alone for an unknown code and no known family has depth 0, so the
  // initial 0 marks failure.
  if (depth == 0) return refuse("0x%X is not a RAW format", image.u32PixelArrayFormat);
  ZEPHYL_TRY(checkPlane("RAW", image.ppu8Plane[0]));
  ZEPHYL_TRY(checkFrameSize({image.i32Width, image.i32Height}));
  // Equality, not a minimum: 4000 samples need a pitch of exactly 8000 bytes. The width is at most
  // 16384 here, so the product cannot overflow.
  if (image.pi32Pitch[0] != image.i32Width * kSampleBytes) {
    return refuse("a RAW pitch of %d bytes for %d samples; rows must be packed", image.pi32Pitch[0],
                  image.i32Width);
  }
  return kOk;
}

Status checkOutputImage(const OvraImage& image, zvk::Size frame) {
  ZEPHYL_TRY(checkPlane("luma", image.ppu8Plane[0]));
  ZEPHYL_TRY(checkPlane("chroma", image.ppu8Plane[1]));
  ZEPHYL_TRY(checkFrameSize({image.i32Width, image.i32Height}));
  if (image.i32Width < frame.width || image.i32Height < frame.height) {
    return refuse("an output of %d x %d is too small for frames of %d x %d", image.i32Width,
                  image.i32Height, frame.width, frame.height);
  }
  // Output rows may be padded, unlike RAW rows. For a width of 4000, pitches of 8000 and 8064
  // pass, 7998 is too short and 8001 would put every other row at an odd address.
  for (const int pitch : {image.pi32Pitch[0], image.pi32Pitch[1]}) {
    if (pitch < image.i32Width * kSampleBytes || pitch % kSampleBytes != 0) {
      return refuse("an output pitch of %d bytes does not suit %d samples", pitch, image.i32Width);
    }
  }
  return kOk;
}

Status checkCorrections(const _tag_RAWImage& frame) {
  if (!isPositiveAndFinite(frame.ispGain)) return refuse("an ISP gain of %f", frame.ispGain);
  for (const float gain : frame.awb_gain) {
    if (!isPositiveAndFinite(gain)) return refuse("a white-balance gain of %f", gain);
  }
  for (const int32_t black : frame.black_level) {
    if (black < 0 || black > UINT16_MAX) return refuse("a black level of %d", black);
  }
  return kOk;
}

Status checkShadingTable(const _tag_QEN_LenshadingTable& table) {
  // A table that is switched off is accepted whatever it holds, zeros and NaNs included.
  if (!table.enable_lsc) return kOk;
  for (int channel = 0; channel < 4; ++channel) {
    for (int i = 0; i < table.lsc_w * table.lsc_h; ++i) {
      const float gain = table.flscTable[channel][i];
      if (!isPositiveAndFinite(gain)) {
        return refuse("a lens-shading gain of %f in channel %d, entry %d", gain, channel, i);
      }
    }
  }
  return kOk;
}

}  // namespace zephyl
