/*
 * Describes RAW frames as image descriptors and brings black levels to a frame's bit depth.
 */
#include "runstate/frame.h"

#include "imgcore/ovra_image.h"

namespace zephyl {

OvraImage _tag_RAWImage::image() const {
  return singlePlaneImage(combine_format(bayer, depth), i32Width, i32Height, data, 2 * i32Width);
}

int blackAtDepth(int black, int depth) {
  constexpr int kGivenDepth = 14;
  if (black <= kHighestNativeBlack) return black;
  // A level of 1024 becomes 64 at 10 bits (shift 4) and 4096 at 16 bits (shift -2).
  const int shift = kGivenDepth - depth;
  return shift >= 0 ? black >> shift : black << -shift;
}

uint32_t combine_format(uint32_t bayer, uint32_t depth) {
  ZVK_ASSERT(depth == 10 || depth == 12 || depth == 14);
  ZVK_ASSERT(bayer == QBP_RGGB || bayer == QBP_GBRG || bayer == QBP_GRBG || bayer == QBP_BGGR);
  return rawFormatCode(static_cast<int>(depth), static_cast<int>(bayer));
}

}  // namespace zephyl
