/*
 * Rescales 16-bit samples through one clipped fixed-point gain, and brings the frames of a burst
 * to a common bit depth in place. The public scalers share a single row loop and choose only its
 * rounding term.
 */
#include "pipeline/scaling.h"

#include "imgcore/parallel.h"
#include "pipeline/fixed_point.h"
#include "raw/bit_depth.h"

namespace zephyl {
namespace {

void scaleSamples(const zvk::Mat& src, const zvk::Mat& dst, int bits, float factor, int rounding) {
  const ClippedGain gain(toQ10(factor), whiteLevel(bits), rounding);
  zvk::forEachRow(src.size(), [&](int y) {
    const uint16_t* in = src.ptr<uint16_t>(y);
    std::transform(in, in + src.cols * src.channels(), dst.ptr<uint16_t>(y), gain);
  });
}

}  // namespace

void batchConvertRawBits(Frames& frames, int toBits) {
  if (frames.empty()) return;
  const int firstDepth = frames[0].depth;
  // Read before the loop, because the loop rewrites frame 0's own black levels and depth.
  const int firstBlack = frames[0].black_level[0];
  for (_tag_RAWImage& frame : frames) {
    auto* samples = static_cast<uint8_t*>(frame.data);
    CovertRawToCertainBit(samples, samples, frame.i32Width, frame.i32Height, frame.step,
                          frame.depth, toBits);

    // The first frame tells the scale of the black levels, but only for frames of its own depth.
    const int telling = frame.depth == firstDepth ? firstBlack : frame.black_level[0];
    if (telling <= kHighestNativeBlack) {
      // From 10 to 14 bits the shift is 4, so a black level of 64 becomes 1024. When the telling
      // level is above the limit, the frame's levels stay as they are.
      const int shift = toBits - frame.depth;
      for (int32_t& black : frame.black_level)
        black = shift >= 0 ? black << shift : black >> -shift;
    }
    // Set last, since the conversion and the shift both need the old depth.
    frame.depth = toBits;
  }
}

void scaleRaw(const zvk::Mat& src, zvk::Mat& dst, int bits, float factor) {
  scaleSamples(src, dst, bits, factor, kGainHalf);
}

void scaleRawBGR(const zvk::Mat& src, zvk::Mat& dst, int bits, float factor) {
  scaleSamples(src, dst, bits, factor, kGainHalf);
}

void scale_bgr(const zvk::Mat& src, zvk::Mat& dst, int bits, float scale) {
  scaleSamples(src, dst, bits, scale, 0);
}

}  // namespace zephyl
