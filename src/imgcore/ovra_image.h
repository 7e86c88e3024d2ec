// OvraImage, the descriptor in which images cross component boundaries: its pixel formats, their
// plane layouts, and functions that allocate and copy such images.
#pragma once

#include <cstddef>
#include <memory>

#include "imgcore/status.h"
#include "zephyl/zephyl.h"

static_assert(sizeof(OvraImage) == 64);
static_assert(offsetof(OvraImage, ppu8Plane) == 16 && offsetof(OvraImage, pi32Pitch) == 48);

namespace zephyl {

// Samples are bytes unless stated. YUV is full-range BT.601 with chroma centred on 128.
enum PixelFormat : uint32_t {
  OVRA_PAF_BGR = 0x201,
  OVRA_PAF_RGB = 0x204,
  OVRA_PAF_BGRA = 0x302,
  OVRA_PAF_RGBA = 0x305,
  OVRA_PAF_YUYV = 0x501,          // packed 4:2:2: Y0 U Y1 V
  OVRA_PAF_Y1VY0U = 0x502,        // packed 4:2:2: Y1 V Y0 U
  OVRA_PAF_UYVY = 0x503,          // packed 4:2:2: U Y0 V Y1
  OVRA_PAF_YUV420PLANAR = 0x601,  // Y, U, V
  OVRA_PAF_YUV440PLANAR = 0x602,
  OVRA_PAF_YUV422PLANAR = 0x603,
  OVRA_PAF_YUV444PLANAR = 0x604,
  OVRA_PAF_GRAY = 0x701,
  OVRA_PAF_YUV420_LP = 0x801,    // Y, then U V pairs at half height
  OVRA_PAF_YUV420_VUVU = 0x802,  // Y, then V U pairs at half height
  OVRA_PAF_YUV422_LP = 0x803,    // Y, then U V pairs at full height
  OVRA_PAF_RAW = 0xD00,          // the family of single 16-bit planes; see bayer.h
  OVRA_PAF_YUV420_LP16 = 0xF02,  // as YUV420_LP with 16-bit samples; pitches count samples
};

template <typename T = uint8_t>
T* planeRow(const OvraImage& image, int plane, int y) {
  return reinterpret_cast<T*>(image.ppu8Plane[plane] + ptrdiff_t{y} * image.pi32Pitch[plane]);
}

// Describes one plane of memory that stays the caller's.
inline OvraImage singlePlaneImage(uint32_t format, int width, int height, void* data, int pitch) {
  return {format, width, height, {static_cast<uint8_t*>(data)}, {pitch}};
}

// Sets format, size and pitches (multiples of 4) and reports each plane's rows; the plane pointers
// stay as they are. kUnsupported for an unknown format.
Status OffScreenSetPlanes(OvraImage* img, int width, int height, uint32_t format, int rowsOut[3]);

// A new record with all its planes in one uninitialised buffer, both from MMemAlloc.
Status OffScreenAlloc(OvraImage** out, int width, int height, uint32_t format, void* manager);
void OffScreenFree(OvraImage** img, void* manager);

// Copies between equally large rectangles (null is the whole image) of one format. BGR and 48-bit
// images are kUnsupported.
Status OffScreenCopyRect(OvraImage* dst, const OvraRect* dstRect, const OvraImage* src,
                         const OvraRect* srcRect);
Status OffScreenCopy(OvraImage* dst, const OvraImage* src);

struct OffScreenDeleter {
  void* manager = nullptr;
  void operator()(OvraImage* image) const { OffScreenFree(&image, manager); }
};
using OwnedImage = std::unique_ptr<OvraImage, OffScreenDeleter>;

// OffScreenAlloc with an owner; null on failure.
OwnedImage allocateImage(int width, int height, uint32_t format, void* manager = nullptr);

}  // namespace zephyl
