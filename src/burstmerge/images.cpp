/*
 * Turns an image format and size into plane pitches and row counts, and builds allocation, size
 * queries and copies on that one table. describe() fills a Layout; HelvarImageLayout copies it
 * into a record without memory, HelvarImageInit also allocates one block and lets setPlanes cut it
 * up, and HelvarImageCopy walks its rows. The off-screen functions pass straight on to the image
 * core. The rest stands apart: a worker's three accumulation arrays, the weight table, and
 * interpolation along a 64-knot curve in both directions.
 */
#include "burstmerge/images.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "burstmerge/records.h"
#include "imgcore/ovra_image.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

constexpr int roundUp4(int x) { return (x + 3) & ~3; }
// 2 * width is even, so adding 6 is enough to round up to a multiple of 8: 5 samples fill 10 bytes
// and get 16, while 4 samples fill 8 and stay at 8.
constexpr int rawPitch(int width) { return (2 * width + 6) & ~7; }

bool isSixteenBitRaw(uint32_t format) { return isHelvarRaw(format) || format == kHelvarBlockMap; }

// Planes, their pitches and rows for an image of w x h; false for a format outside the set.
struct Layout {
  int planes = 0;
  int pitch[4] = {};
  int rows[4] = {};
  int rowBytes[4] = {};  // what a copy moves per row

  int64_t bytes() const {
    int64_t total = 0;
    for (int i = 0; i < planes; ++i) total += int64_t{pitch[i]} * rows[i];
    return total;
  }
};

// `out` is written only on success. `forInit` admits kHelvarYuv444 and 0xE05, which can therefore
// be allocated here but are refused by HelvarImageLayout and HelvarImageCopy.
bool describe(uint32_t format, int w, int h, bool forInit, Layout& out) {
  Layout l;
  const int halfH = h / 2;
  switch (format) {
    case 0x501:
    case 0x503:
      l = {1, {roundUp4(2 * w)}, {h}, {2 * w}};
      break;
    case 0x601:
    case 0x603: {
      // Only 0x601 halves the chroma rows. At 6 x 4 it has pitches 8, 4, 4 and rows 4, 2, 2, so 48
      // bytes.
      const int rows = format == 0x601 ? halfH : h;
      l = {3, {roundUp4(w), roundUp4(w / 2), roundUp4(w / 2)}, {h, rows, rows}, {w, w / 2, w / 2}};
      break;
    }
    case kHelvarYuv444:
      if (!forInit) return false;
      l = {3, {roundUp4(w), roundUp4(w), roundUp4(w)}, {h, h, h}, {w, w, w}};
      break;
    case 0x701:
    case 0xD52:
      l = {1, {roundUp4(w)}, {h}, {w}};
      break;
    case 0x801:
    case 0x802:
    case 0x803:
    case 0x804: {
      const int rows = format <= 0x802 ? halfH : h;
      l = {2, {roundUp4(w), roundUp4(w)}, {h, rows}, {w, w}};
      break;
    }
    case kHelvarFourPlanes: {
      const int p = rawPitch(w);
      l = {4, {p, p, p, p}, {h, h, h, h}, {2 * w, 2 * w, 2 * w, 2 * w}};
      break;
    }
    default:
      if (isSixteenBitRaw(format)) {
        l = {1, {rawPitch(w)}, {h}, {2 * w}};
      } else if (format >= 0xD01 && format <= 0xD04) {
        // Four samples share 5 bytes, and a started group counts in full: a width of 6 makes 2
        // groups, 10 bytes, and a pitch of 12.
        const int q = (w + 3) / 4;
        l = {1, {roundUp4(5 * q)}, {h}, {5 * q}};
      } else if (format >= 0xE01 && format <= 0xE04) {
        // Six samples share 8 bytes, so a width of 8 takes 2 groups and 16 bytes; the pitch needs
        // no further rounding.
        const int b = (w + 5) / 6 * 8;
        l = {1, {b}, {h}, {b}};
      } else if (format == 0xE05 && forInit) {
        l = {1, {4 * w}, {h}, {4 * w}};
      } else {
        return false;
      }
  }
  out = l;
  return true;
}

// The planes follow each other without gaps and plane 0 starts the block, which is what
// HelvarImageFree relies on.
void setPlanes(OvraImage* image, const Layout& l, uint8_t* block) {
  for (int i = 0; i < l.planes; ++i) {
    image->ppu8Plane[i] = block;
    image->pi32Pitch[i] = l.pitch[i];
    block += int64_t{l.pitch[i]} * l.rows[i];
  }
}

}  // namespace

int64_t HelvarImageLayout(int width, int height, uint32_t format, OvraImage* image) {
  if (image == nullptr || width < 1 || height < 1) return -1;
  const int w = width & ~1;
  const int h = height & ~1;
  Layout l;
  // A side of 1 passes the first test but rounds down to 0, so it is turned away here, before the
  // record is touched.
  if (w < 1 || h < 1 || !describe(format, w, h, false, l)) return -1;
  *image = {};
  image->u32PixelArrayFormat = format;
  image->i32Width = w;
  image->i32Height = h;
  for (int i = 0; i < l.planes; ++i) image->pi32Pitch[i] = l.pitch[i];
  return l.bytes();
}

int64_t HelvarImageSize(int width, int height, uint32_t format, OvraImage* image) {
  return HelvarImageLayout(width, height, format, image);
}

// Unlike HelvarImageLayout, this keeps an odd width or height as given.
Status HelvarImageInit(void* memory, int width, int height, uint32_t format, OvraImage* image) {
  if (image == nullptr || width < 1 || height < 1) return kBadArgument;
  Layout l;
  if (!describe(format, width, height, true, l)) return kUnsupported;
  *image = {};
  auto* const block = static_cast<uint8_t*>(MMemAlloc(memory, std::max<int64_t>(l.bytes(), 1)));
  // The record is already cleared at this point, so HelvarImageFree does nothing with it after a
  // failed allocation.
  if (block == nullptr) return kOutOfMemory;
  image->u32PixelArrayFormat = format;
  image->i32Width = width;
  image->i32Height = height;
  setPlanes(image, l, block);
  return kOk;
}

void HelvarImageFree(void* memory, OvraImage* image) {
  if (image == nullptr || image->ppu8Plane[0] == nullptr) return;
  MMemFree(memory, image->ppu8Plane[0]);
  // Plane 0 alone tells whether the image holds memory; with it null, a second call returns at
  // once.
  image->ppu8Plane[0] = nullptr;
}

Status HelvarImageCopy(OvraImage* dst, const OvraImage* src) {
  if (dst == nullptr || src == nullptr || dst->i32Width != src->i32Width ||
      dst->i32Height != src->i32Height || dst->u32PixelArrayFormat != src->u32PixelArrayFormat) {
    return kBadArgument;
  }
  Layout l;
  if (!describe(src->u32PixelArrayFormat, src->i32Width, src->i32Height, false, l)) {
    return kUnsupported;
  }
  for (int p = 0; p < l.planes; ++p) {
    for (int y = 0; y < l.rows[p]; ++y) {
      // Moves rowBytes, not the pitch, so the two images may be padded differently and the padding
      // of dst keeps its content.
      std::memcpy(dst->ppu8Plane[p] + int64_t{y} * dst->pi32Pitch[p],
                  src->ppu8Plane[p] + int64_t{y} * src->pi32Pitch[p], l.rowBytes[p]);
    }
  }
  return kOk;
}

Status HelvarOffScreenAlloc(OvraImage** out, int width, int height, uint32_t format, void* memory) {
  return OffScreenAlloc(out, width, height, format, memory);
}

void HelvarOffScreenFree(OvraImage** image, void* memory) { OffScreenFree(image, memory); }

Status HelvarOffScreenSetPlanes(OvraImage* image, int width, int height, uint32_t format,
                                int planeHeights[3]) {
  return OffScreenSetPlanes(image, width, height, format, planeHeights);
}

Status HelvarImageCopyRect(OvraImage* dst, const OvraRect* dstRect, const OvraImage* src,
                           const OvraRect* srcRect) {
  return OffScreenCopyRect(dst, dstRect, src, srcRect);
}

void HelvarOffScreenCopy(OvraImage* dst, const OvraImage* src) {
  // The status is dropped on purpose of the contract: callers such as QHelvar_RunHelvarImage may
  // pass a null dst.
  HelvarImageCopyRect(dst, nullptr, src, nullptr);
}

Status HelvarAllocMergeBuffers(void* memory, HelvarMergeBuffers* buffers, int n, int k) {
  *buffers = {};
  buffers->frames = n;
  buffers->rowLength = k;
  const auto take = [memory](int64_t words) {
    return static_cast<uint32_t*>(MMemAlloc(memory, std::max<int64_t>(words, 1) * 4));
  };
  buffers->ring = take(int64_t{5} * n * k);
  // Each array is requested only if the one before it was made. After kOutOfMemory, those already
  // made stay in the record for HelvarFreeMergeBuffers to release.
  buffers->columnSums = buffers->ring ? take(int64_t{n} * k) : nullptr;
  buffers->blocks = buffers->columnSums ? take(int64_t{17} * k) : nullptr;
  return buffers->blocks ? kOk : kOutOfMemory;
}

void HelvarFreeMergeBuffers(void* memory, HelvarMergeBuffers* buffers) {
  MMemFree(memory, buffers->ring);
  MMemFree(memory, buffers->columnSums);
  MMemFree(memory, buffers->blocks);
  *buffers = {};
}

Status HelvarMakeWeightTable(uint8_t table[512], int radius, float gain) {
  if (table == nullptr) return kOutOfMemory;
  const double r2 = static_cast<double>(radius) * radius;
  for (int d = 0; d <= 510; ++d) {
    const double x = d / r2;
    // Adding 0.5 rounds to nearest. With radius 4 and gain 1, r2 is 16, so d = 16 gives 255 / e,
    // about 93.8, stored as 94. The radius must not be 0 and the gain must be above 0, or the
    // exponent has no usable value.
    table[d] = static_cast<uint8_t>(255.0 * std::exp(-(x * x) / gain) + 0.5);
  }
  table[511] = 0;
  return kOk;
}

// Finds the first knot whose x is not below v and interpolates from the knot before it. Below the
// first knot the result is the first y. The search stops at knot 63, so a v beyond the last knot
// continues the line through the last two, whose x must differ. Between (0, 0) and (1, 10), v =
// 0.25 gives 2.5.
float HelvarCurveLookup(const float knots[128], float v) {
  int k = 0;
  while (k < 63 && knots[2 * k] < v) ++k;
  if (k == 0) return knots[1];
  const float x0 = knots[2 * k - 2];
  const float x1 = knots[2 * k];
  const float t = (v - x0) / (x1 - x0);
  return knots[2 * k + 1] * t + knots[2 * k - 1] * (1 - t);
}

// The same search over y, which should not fall along the curve. Here it may run past the last
// knot, and a v above the last y gives 1.0 instead of a continued line.
float HelvarCurveInverse(const float knots[128], float v) {
  int k = 0;
  while (k < 64 && knots[2 * k + 1] < v) ++k;
  if (k == 64) return 1.0f;
  if (k == 0) return knots[0];
  const float y0 = knots[2 * k - 1];
  const float y1 = knots[2 * k + 1];
  // y0 < v <= y1 holds here, so the divisor is above 0 even if the curve has flat stretches.
  const float t = (v - y0) / (y1 - y0);
  return knots[2 * k] * t + knots[2 * k - 2] * (1 - t);
}

}  // namespace zephyl
