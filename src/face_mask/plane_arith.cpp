/*
 * Computes new 8-bit planes from one or two source planes, sample by sample. The entry points that
 * take format codes check them and then hand the work to a plain loop or to a kernel without
 * codes; add and subtract share the planes template, which also enforces row length and alignment.
 * Signed samples travel as raw bytes, so they are widened with asSigned before the arithmetic and
 * packed again by saturateI8. Unequal codes come back as an error from add, subtract and constant
 * multiply, while a broken layout stops the process. No state is kept between calls.
 */
#include "face_mask/plane_arith.h"

#include <algorithm>

#include "face_mask/precondition.h"

namespace zephyl {
namespace {

uint8_t saturateU8(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }
// Clamps to the signed range and returns the bit pattern: -200 becomes -128, stored as 0x80.
uint8_t saturateI8(int64_t v) {
  return static_cast<uint8_t>(static_cast<int8_t>(std::clamp<int64_t>(v, -128, 127)));
}
// Reads a stored byte as two's complement, so 0xFF gives -1 and 0x80 gives -128.
int64_t asSigned(uint8_t v) { return static_cast<int8_t>(v); }
// Keeps bits 4 to 11 of a format code. The checks below expect 0x10 for unsigned planes and 0x110
// for signed ones.
uint32_t sampleKind(uint32_t fmt) { return fmt & 0xFF0; }

// Applies op(a, b) to every sample of two planes into a third. The compiler vectorises the row
// loop, which the word-at-a-time kernels of other processors did by hand; the checks they need
// on row lengths and alignment are kept, since callers rely on them.
template <typename Op>
void planes(const uint8_t* a, int32_t aLine, const uint8_t* b, int32_t bLine, uint8_t* r,
            int32_t rLine, int32_t w, int32_t h, Op op) {
  // These checks run before the height is looked at, so a bad row length stops the process even
  // for an empty plane.
  QVSL_REQUIRE_AS(aLine % 4 == 0, "dwImgLine1 % 4 ==0");
  QVSL_REQUIRE_AS(bLine % 4 == 0, "dwImgLine2 % 4 ==0");
  QVSL_REQUIRE_AS(rLine % 4 == 0, "dwRltLine % 4 ==0");
  if (h == 0) return;
  // Bytes from p up to the next 4-byte boundary: 0 when aligned, 3 for an address that is 1 past
  // one. The three planes must agree on it, though none has to be aligned itself.
  const auto lead = [](const void* p) { return (4 - reinterpret_cast<uintptr_t>(p) % 4) % 4; };
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ra = a + int64_t{y} * aLine;
    const uint8_t* rb = b + int64_t{y} * bLine;
    uint8_t* rr = r + int64_t{y} * rLine;
    QVSL_REQUIRE_AS(lead(rb) == lead(ra), "(4 - (MDWord)pImg2Cur % 4 ) % 4== tmp1");
    QVSL_REQUIRE_AS(lead(rr) == lead(ra), "(4 - (MDWord)pImgRltCur % 4) % 4 == tmp1");
    // Both inputs at x are read before the result at x is written, so the result may be the same
    // plane as an input.
    for (int32_t x = 0; x < w; ++x) rr[x] = op(ra[x], rb[x]);
  }
}

}  // namespace

QvslResult qenvslr_ImgThreshold(const uint8_t* src, int32_t srcLine, uint8_t* dst, int32_t dstLine,
                                int32_t w, int32_t h, int64_t t, int32_t mode) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + int64_t{y} * srcLine;
    uint8_t* d = dst + int64_t{y} * dstLine;
    for (int32_t x = 0; x < w; ++x) {
      // Strictly above: with t = 100 in mode 4, a sample of 100 stays 100 and 101 becomes 255. A
      // negative t puts every sample above, and 255 or more puts none there.
      const bool above = s[x] > t;
      switch (mode) {
        case 1:
          d[x] = above ? 0 : 255;
          break;
        case 2:
          d[x] = above ? s[x] : 0;
          break;
        case 3:
          d[x] = above ? 0 : s[x];
          break;
        case 4:
          d[x] = above ? 255 : s[x];
          break;
        case 5:
          d[x] = above ? s[x] : 255;
          break;
        default:
          d[x] = above ? 255 : 0;
          break;
      }
    }
  }
  return kQvslOk;
}

QvslResult qenvslr_ImgScaleOffset(const uint8_t* src, int32_t srcLine, uint32_t srcFmt,
                                  uint8_t* dst, int32_t dstLine, uint32_t dstFmt, int32_t w,
                                  int32_t h, int64_t offset, int64_t scale) {
  // Scale 256 is a factor of one, so nothing changes and a plain copy does, or no work at all in
  // place. This path takes any format, hence the row size from IF_DATA_BYTES.
  if (offset == 0 && scale == 256 && srcFmt == dstFmt) {
    if (src != dst)
      qenvslr_MemCpy2D(dst, dstLine, src, srcLine, int64_t{w} * IF_DATA_BYTES(srcFmt), h);
    return kQvslOk;
  }
  const bool unsignedPair = srcFmt == FORMAT_U8 && dstFmt == FORMAT_U8;
  const bool signedPair = srcFmt == FORMAT_I8 && dstFmt == FORMAT_I8;
  if (!unsignedPair && !signedPair) return kQvslOk;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + int64_t{y} * srcLine;
    uint8_t* d = dst + int64_t{y} * dstLine;
    for (int32_t x = 0; x < w; ++x) {
      // The offset is added before scaling, and the shift rounds down: 100 with offset 10 and
      // scale 128 gives 110 * 128 >> 8 = 55, while a signed -3 with offset 0 gives -384 >> 8 = -2.
      const int64_t v = ((signedPair ? asSigned(s[x]) : s[x]) + offset) * scale >> 8;
      d[x] = signedPair ? saturateI8(v) : saturateU8(v);
    }
  }
  return kQvslOk;
}

void qenvslr_ImgSubtract_U8_U8_I8_ARM(const uint8_t* a, int32_t aLine, const uint8_t* b,
                                      int32_t bLine, uint8_t* r, int32_t rLine, int32_t w,
                                      int32_t h) {
  planes(a, aLine, b, bLine, r, rLine, w, h,
         [](uint8_t x, uint8_t y) { return saturateI8(int64_t{x} - y); });
}

// The second plane is a signed difference: 250 plus 10 stops at 255, and 5 plus the byte 0xF6
// (-10) stops at 0.
void qenvslr_ImgAdd_U8_I8_U8_ARM(const uint8_t* a, int32_t aLine, const uint8_t* b, int32_t bLine,
                                 uint8_t* r, int32_t rLine, int32_t w, int32_t h) {
  planes(a, aLine, b, bLine, r, rLine, w, h,
         [](uint8_t x, uint8_t y) { return saturateU8(x + asSigned(y)); });
}

QvslResult qenvslr_ImgSubtract(const uint8_t* a, int32_t aLine, uint32_t aFmt, const uint8_t* b,
                               int32_t bLine, uint32_t bFmt, uint8_t* r, int32_t rLine,
                               uint32_t rFmt, int32_t w, int32_t h) {
  if (aFmt != bFmt) return kQvslPlaneCodes;
  // Only the first input's kind is tested, because the codes of both inputs are known to be equal
  // here.
  QVSL_REQUIRE_AS(sampleKind(rFmt) == 0x110 && sampleKind(aFmt) == 0x10, "MFalse");
  qenvslr_ImgSubtract_U8_U8_I8_ARM(a, aLine, b, bLine, r, rLine, w, h);
  return kQvslOk;
}

QvslResult qenvslr_ImgAdd(const uint8_t* a, int32_t aLine, uint32_t aFmt, const uint8_t* b,
                          int32_t bLine, uint32_t bFmt, uint8_t* r, int32_t rLine, uint32_t rFmt,
                          int32_t w, int32_t h) {
  if (aFmt != rFmt) return kQvslPlaneCodes;
  QVSL_REQUIRE_AS(sampleKind(bFmt) == 0x110 && sampleKind(aFmt) == 0x10, "MFalse");
  QVSL_REQUIRE_AS(bLine >= w, "dwImgLine2 >= dwWidth");
  qenvslr_ImgAdd_U8_I8_U8_ARM(a, aLine, b, bLine, r, rLine, w, h);
  return kQvslOk;
}

void qenvslr_ImgMultiConst_I8_ARM(const uint8_t* src, int32_t srcLine, uint8_t* dst,
                                  int32_t dstLine, int32_t w, int32_t h, int32_t factor) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + int64_t{y} * srcLine;
    uint8_t* d = dst + int64_t{y} * dstLine;
    // Adding 128 before the shift rounds to nearest, halves upward: with factor 128, 3 gives 512
    // >> 8 = 2 and -3 gives -256 >> 8 = -1.
    for (int32_t x = 0; x < w; ++x) d[x] = saturateI8((asSigned(s[x]) * factor + 128) >> 8);
  }
}

QvslResult qenvslr_ImgMultiConst(const uint8_t* src, int32_t srcLine, uint32_t srcFmt, uint8_t* dst,
                                 int32_t dstLine, uint32_t dstFmt, int32_t w, int32_t h,
                                 int32_t factor) {
  if (srcFmt != dstFmt || (srcFmt != FORMAT_U8 && srcFmt != FORMAT_I8)) return kQvslPlaneCodes;
  // A factor of one still writes the destination: a copy when it is another plane.
  if (factor == 256) {
    if (src != dst) qenvslr_MemCpy2D(dst, dstLine, src, srcLine, w, h);
    return kQvslOk;
  }
  if (srcFmt == FORMAT_I8) {
    qenvslr_ImgMultiConst_I8_ARM(src, srcLine, dst, dstLine, w, h, factor);
    return kQvslOk;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src + int64_t{y} * srcLine;
    uint8_t* d = dst + int64_t{y} * dstLine;
    // Widened to 64 bits so that a large factor cannot overflow the product. 200 with factor 384
    // gives 76928 >> 8 = 300, stored as 255; a negative factor leaves no positive product to
    // store.
    for (int32_t x = 0; x < w; ++x) d[x] = saturateU8((int64_t{s[x]} * factor + 128) >> 8);
  }
  return kQvslOk;
}

}  // namespace zephyl
