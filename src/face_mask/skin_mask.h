// Colour-based skin masks: the image shrunk to at most 65536 pixels, each pixel marked by a
// table over (luma / 16, U / 2, V / 2), smoothed and scaled to the caller's mask; per face, the
// same restricted to the face's widened box. A second form serves a stream of frames, averaging
// each reduced mask with the one before.
#pragma once

#include <cstdint>
#include <span>

#include "face_mask/face_mask.h"

namespace zephyl {

inline constexpr int kSkinLumaSlices = 16;
inline constexpr int kSkinChroma = 128;
inline constexpr int kMostSkinFaces = 32;

// 16 x 128 x 128 values 0 .. 255.
std::span<const uint8_t> aSkinLut();
inline uint8_t skinOf(const uint8_t* yuv) {
  return aSkinLut()[((yuv[0] >> 4) * kSkinChroma + (yuv[1] >> 1)) * kSkinChroma + (yuv[2] >> 1)];
}

// `masks` (optional) holds one mask a face, each of dst's size: mask 0 gets the whole-image mask
// less the boxes of the other faces, mask k the mask inside face k's box.
QvslResult QVSL_SkinMaskExtract(QvslHandle* h, const QvslFaceList* faces, const OvraImage* src,
                                QvslMask* masks, QvslMask* dst);
// blend 1: averages with the previous call's reduced mask, kept in the handle.
QvslResult QVSL_SkinMaskTemporal(QvslHandle* h, const OvraImage* src, const void* unused,
                                 OvraImage* dst, int64_t blend);

// Marks the box of a Y, U, V image into the mask (cleared first) and smooths it.
QvslResult SkinLutMask(void* hMemMgr, const QvslRect& box, const QvslImage* img, QvslMask* mask);

}  // namespace zephyl
