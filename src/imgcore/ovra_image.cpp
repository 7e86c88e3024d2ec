/*
 * Sizes, allocates, frees and copies images from one table of plane layouts. findLayout() turns a
 * format code into a row of that table, planeBytes() and planeRows() scale widths and heights by
 * it, and allocation and copying both work from those numbers. An image allocated here has a
 * single buffer, freed through plane 0, so that pointer must not be moved before OffScreenFree().
 */
#include "imgcore/ovra_image.h"

#include <algorithm>

#include "imgcore/numeric.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

struct PlaneLayout {
  uint32_t firstCode, lastCode;
  int planes;
  int pixelBytes;                  // of plane 0
  int chromaShiftX, chromaShiftY;  // bytes and rows of the other planes against width and height
  // False for formats that can be sized and allocated but that OffScreenCopyRect() refuses.
  bool copyable = true;
};

// The code ranges do not overlap, so the first match is the one match. In 0x801 the interleaved
// chroma has half the rows but, with two bytes for two pixels, as many bytes a row as the luma:
// shifts 0 and 1.
constexpr PlaneLayout kLayouts[] = {
    {0x201, 0x201, 1, 3, 0, 0, false}, {0x301, 0x301, 1, 3, 0, 0},
    {0x302, 0x302, 1, 4, 0, 0},        {0x303, 0x303, 1, 3, 0, 0},
    {0x304, 0x304, 1, 4, 0, 0},        {0x401, 0x404, 1, 3, 0, 0},
    {0x501, 0x508, 1, 2, 0, 0},        {0x601, 0x601, 3, 1, 1, 1},
    {0x602, 0x602, 3, 1, 0, 1},        {0x603, 0x603, 3, 1, 1, 0},
    {0x604, 0x604, 3, 1, 0, 0},        {0x605, 0x605, 3, 1, 1, 1},
    {0x606, 0x606, 3, 1, 0, 1},        {0x607, 0x607, 3, 1, 1, 0},
    {0x608, 0x608, 3, 1, 0, 0},        {0x701, 0x701, 1, 1, 0, 0},
    {0x801, 0x802, 2, 1, 0, 1},        {0x803, 0x803, 2, 1, 0, 0},
    {0xD00, 0xDFF, 1, 2, 0, 0},        {0xE00, 0xEFF, 1, 6, 0, 0, false},
};

const PlaneLayout* findLayout(uint32_t format) {
  for (const PlaneLayout& layout : kLayouts) {
    if (format >= layout.firstCode && format <= layout.lastCode) return &layout;
  }
  return nullptr;
}

// Serves for widths and for left offsets alike. Odd chroma counts round down: 5 pixels at shift 1
// give 2 bytes.
int planeBytes(const PlaneLayout& layout, int plane, int pixels) {
  return plane == 0 ? pixels * layout.pixelBytes : pixels >> layout.chromaShiftX;
}

int planeRows(const PlaneLayout& layout, int plane, int rows) {
  return plane == 0 ? rows : rows >> layout.chromaShiftY;
}

OvraRect rectOrWhole(const OvraRect* rect, const OvraImage& image) {
  return rect ? *rect : OvraRect{0, 0, image.i32Width, image.i32Height};
}

// Right and bottom are exclusive, and an empty rectangle passes.
bool liesInside(const OvraRect& rect, const OvraImage& image) {
  return 0 <= rect.left && rect.left <= rect.right && rect.right <= image.i32Width &&
         0 <= rect.top && rect.top <= rect.bottom && rect.bottom <= image.i32Height;
}

}  // namespace

Status OffScreenSetPlanes(OvraImage* img, int width, int height, uint32_t format, int rowsOut[3]) {
  if (!img) return kBadArgument;
  img->u32PixelArrayFormat = format;
  img->i32Width = width;
  img->i32Height = height;
  // Unused planes must keep these zeros: OffScreenAlloc() counts them as empty and leaves their
  // pointers null.
  std::fill_n(img->pi32Pitch, 3, 0);
  std::fill_n(rowsOut, 3, 0);

  const PlaneLayout* layout = findLayout(format);
  if (!layout) return kUnsupported;
  for (int plane = 0; plane < layout->planes; ++plane) {
    img->pi32Pitch[plane] = alignUp(planeBytes(*layout, plane, width), 4);
    rowsOut[plane] = planeRows(*layout, plane, height);
  }
  return kOk;
}

Status OffScreenAlloc(OvraImage** out, int width, int height, uint32_t format, void* manager) {
  *out = nullptr;
  // Owned from here on, so an early return frees the record. It has to be cleared before that can
  // happen, because OffScreenFree() reads plane 0.
  OwnedImage image(static_cast<OvraImage*>(MMemAlloc(manager, sizeof(OvraImage))), {manager});
  if (!image) return kOutOfMemory;
  *image = {};
  int rows[3];
  ZEPHYL_TRY(OffScreenSetPlanes(image.get(), width, height, format, rows));

  // Where each plane starts, with the total last. A 6 x 4 image of 0x601 has pitches 8, 4, 4 and
  // rows 4, 2, 2, hence 0, 32, 40, 48.
  int64_t offsets[4] = {};
  for (int plane = 0; plane < 3; ++plane) {
    offsets[plane + 1] = offsets[plane] + int64_t{rows[plane]} * image->pi32Pitch[plane];
  }
  auto* buffer = static_cast<uint8_t*>(MMemAlloc(manager, offsets[3]));
  if (!buffer) return kOutOfMemory;
  for (int plane = 0; plane < 3; ++plane) {
    if (plane == 0 || image->pi32Pitch[plane] != 0)
      image->ppu8Plane[plane] = buffer + offsets[plane];
  }
  *out = image.release();
  return kOk;
}

void OffScreenFree(OvraImage** img, void* manager) {
  if (!img || !*img) return;
  // The buffer goes first, as its address is in the record.
  MMemFree(manager, (*img)->ppu8Plane[0]);
  MMemFree(manager, std::exchange(*img, nullptr));
}

OwnedImage allocateImage(int width, int height, uint32_t format, void* manager) {
  OvraImage* image = nullptr;
  // The status can be dropped: on failure the pointer stays null.
  OffScreenAlloc(&image, width, height, format, manager);
  return {image, {manager}};
}

Status OffScreenCopyRect(OvraImage* dst, const OvraRect* dstRect, const OvraImage* src,
                         const OvraRect* srcRect) {
  if (!dst || !src || dst->u32PixelArrayFormat != src->u32PixelArrayFormat) return kBadArgument;
  const OvraRect to = rectOrWhole(dstRect, *dst);
  const OvraRect from = rectOrWhole(srcRect, *src);
  if (!liesInside(to, *dst) || !liesInside(from, *src)) return kBadArgument;
  const int width = from.right - from.left;
  const int height = from.bottom - from.top;
  if (to.right - to.left != width || to.bottom - to.top != height) return kBadArgument;

  const auto copyPlane = [&](const PlaneLayout& layout, int plane) {
    // In 0x801 a rectangle at left 4, top 2 starts at byte 4 of chroma row 1. Even edges keep the
    // chroma pairs whole.
    const auto rowOf = [&](const OvraImage& image, const OvraRect& rect, int y) {
      return planeRow(image, plane, planeRows(layout, plane, rect.top) + y) +
             planeBytes(layout, plane, rect.left);
    };
    for (int y = 0; y < planeRows(layout, plane, height); ++y) {
      MMemCpy(rowOf(*dst, to, y), rowOf(*src, from, y), planeBytes(layout, plane, width));
    }
  };

  const PlaneLayout* layout = findLayout(src->u32PixelArrayFormat);
  if (!layout || !layout->copyable) {
    // Even an unknown variant of the planar families is known to begin with a luma plane.
    const uint32_t family = src->u32PixelArrayFormat >> 8;
    // The luma is copied, yet the result is still kUnsupported, which tells the caller that the
    // chroma was not.
    if (family == OVRA_PAF_YUV420PLANAR >> 8 || family == OVRA_PAF_YUV420_LP >> 8) {
      copyPlane(*findLayout(OVRA_PAF_GRAY), 0);
    }
    return kUnsupported;
  }
  for (int plane = 0; plane < layout->planes; ++plane) copyPlane(*layout, plane);
  return kOk;
}

Status OffScreenCopy(OvraImage* dst, const OvraImage* src) {
  return OffScreenCopyRect(dst, nullptr, src, nullptr);
}

}  // namespace zephyl
