/*
 * Creates, fills, copies, shifts, reads and resizes image records of many pixel layouts. One
 * format table supplies sizes and plane counts, while hasPlanes() decides whether a row is
 * addressed through `chunky` or `planar`. qenvslr_ImgCreate allocates one buffer for all planes
 * together, and qenvslr_ImgSetPlanes splits such a buffer into plane pointers; operations that
 * must not alter the caller's record do this on a copy through planeForm(). Single pixels go
 * through placesOf(), which maps a coordinate to the bytes of its components. Bare 8-bit planes
 * have their own resizers behind qenvslr_GrayResize.
 */
#include "face_mask/image.h"

#include <algorithm>

#include "face_mask/precondition.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// How one format lays out its pixels: the single table that every operation reads.
struct FormatTraits {
  uint32_t code;
  int bytesPerPixel;                    // of the first (or only) plane
  int planes;                           // planes that hold data (1 for a single-plane code)
  int chromaWidthDiv, chromaHeightDiv;  // size of the further planes
  int chromaBytes;                      // 2: each further-plane pixel is a pair of bytes
};

// Codes with chroma pairs keep a width divisor of 1, because half as many pairs of two bytes still
// fill w bytes. A code missing here fails the check in traitsOf().
constexpr FormatTraits kFormats[] = {
    {FORMAT_U8, 1, 1, 1, 1, 1},
    {FORMAT_I8, 1, 1, 1, 1, 1},
    {FORMAT_YUV, 3, 1, 1, 1, 1},
    {0x200013, 3, 1, 1, 1, 1},
    {FORMAT_RGB, 3, 1, 1, 1, 1},
    {FORMAT_BGR, 3, 1, 1, 1, 1},
    {0x600013, 3, 1, 1, 1, 1},
    {FORMAT_RGB565, 2, 1, 1, 1, 1},
    {FORMAT_YUYV, 2, 1, 1, 1, 1},
    {FORMAT_UYVY, 2, 1, 1, 1, 1},
    {FORMAT_Y8U4V4, 2, 1, 1, 1, 1},
    {FORMAT_YYUV, 2, 1, 1, 1, 1},
    {FORMAT_Y1VY0U, 2, 1, 1, 1, 1},
    {FORMAT_GRAY, 1, 1, 1, 1, 1},
    {FORMAT_YUV444PLANAR, 1, 3, 1, 1, 1},
    {0x10200013, 1, 3, 1, 1, 1},
    {FORMAT_YUV422PLANAR, 1, 3, 2, 1, 1},
    {FORMAT_YUV422_LP, 1, 2, 1, 1, 2},
    {FORMAT_YUV420PLANAR, 1, 3, 2, 2, 1},
    {FORMAT_YUV420_LP, 1, 2, 1, 2, 2},
    {FORMAT_YUV420_VUVU, 1, 2, 1, 2, 2},
};

const FormatTraits& traitsOf(uint32_t code) {
  const auto* found = std::find_if(std::begin(kFormats), std::end(kFormats),
                                   [code](const FormatTraits& t) { return t.code == code; });
  QVSL_REQUIRE_AS(found != std::end(kFormats), "MFalse");
  return *found;
}

// Width and height in pixels, and row bytes, of plane `p` of a w x h image.
struct PlaneSize {
  int64_t width, height, rowBytes;
};
// For a 640 x 480 image, plane 1 of FORMAT_YUV420PLANAR is 320 x 240 with 320 bytes a row, and
// that of FORMAT_YUV420_LP is 320 x 240 pairs with 640 bytes a row. Odd sizes round down.
PlaneSize planeSize(const FormatTraits& t, int p, int64_t w, int64_t h) {
  if (p == 0) return {w, h, w * t.bytesPerPixel};
  const int64_t cw = w / t.chromaWidthDiv, ch = h / t.chromaHeightDiv;
  // A plane of chroma pairs holds one pair per two pixels: w bytes a row.
  if (t.chromaBytes == 2) return {cw / 2, ch, cw};
  return {cw, ch, cw};
}

// The size of the buffer that a single-buffer record of this format needs.
int64_t bufferBytes(const FormatTraits& t, int64_t line, int64_t w, int64_t h, uint32_t fmt) {
  // `line` already includes the bytes per pixel of a code without planes, so only the data size is
  // multiplied in, and a data size of 0 counts as 1.
  if (!hasPlanes(fmt)) return line * h * std::max<int64_t>(IF_DATA_BYTES(fmt), 1);
  int64_t bytes = line * h;
  // Counted as two half-width planes, each padded to a row length of its own, rather than as one
  // row of w bytes.
  if (t.code == FORMAT_YUV422_LP) return bytes + 2 * qenvslr_JMemLength(w / 2) * h;
  for (int p = 1; p < t.planes; ++p) {
    const PlaneSize s = planeSize(t, p, w, h);
    bytes += qenvslr_JMemLength(s.rowBytes) * s.height;
  }
  return bytes;
}

// Codes with planes get the row length of their first plane, one byte a pixel; the other codes
// count the whole pixel.
int64_t rowLengthOf(const FormatTraits& t, int64_t w, uint32_t fmt) {
  return qenvslr_JMemLength(hasPlanes(fmt) ? w : w * t.bytesPerPixel);
}

// For a code with planes the record must already be in the plane form, hence the planeForm() calls
// before this is used. Without planes, `plane` is ignored.
uint8_t* rowOf(const QvslImage& img, int plane, int64_t y) {
  if (!hasPlanes(img.fmtImg))
    return img.pixelArray.chunky.pPixel + y * img.pixelArray.chunky.dwImgLine;
  return img.pixelArray.planar.pPixel[plane] + y * img.pixelArray.planar.dwImgLine[plane];
}

// A copy of a record in the plane form (for codes with planes), whatever form it came in.
QvslImage planeForm(const QvslImage& img) {
  QvslImage copy = img;
  QVSL_REQUIRE_AS(qenvslr_ImgSetPlanes(&copy) == 0, "MFalse");
  return copy;
}

}  // namespace

// Equal start pointers count as the same image and nothing is moved, whatever the two row lengths
// are. Only `bytes` of a row are written, so padding in dst keeps its content.
void qenvslr_MemCpy2D(uint8_t* dst, int64_t dstLine, const uint8_t* src, int64_t srcLine,
                      int64_t bytes, int64_t rows) {
  if (dst == src || rows == 0) return;
  for (int64_t y = 0; y < rows; ++y) MMemCpy(dst + y * dstLine, src + y * srcLine, bytes);
}

// The record must arrive with a null buffer pointer, so that a live buffer is not lost by
// overwriting it. Size, format and row length are set before the allocation and stay set if it
// fails; the pointer is then null, and qenvslr_ImgFree does nothing. Only the single-buffer form
// is filled in here.
QvslResult qenvslr_ImgCreate(void* hMemMgr, QvslImage* img, uint32_t fmt, int64_t width,
                             int64_t height) {
  QVSL_REQUIRE_AS(img->pixelArray.chunky.pPixel == nullptr,
                  "(pImg->pixelArray.chunky.pPixel) == MNull");
  const FormatTraits& t = traitsOf(fmt);
  img->dwWidth = static_cast<uint32_t>(width);
  img->dwHeight = static_cast<uint32_t>(height);
  img->fmtImg = fmt;
  const int64_t line = rowLengthOf(t, width, fmt);
  img->pixelArray.chunky.dwImgLine = static_cast<uint32_t>(line);
  QVSL_REQUIRE_AS(line * height > 0, "(pImg->pixelArray.chunky.dwImgLine * dwHeight) > 0");
  QVSL_REQUIRE_AS(hasPlanes(fmt) || line * height * IF_DATA_BYTES(fmt) > 0,
                  "(pImg->pixelArray.chunky.dwImgLine*dwHeight*(((fmtImg) & 0xF0)>>4)) > 0");
  const int64_t size = bufferBytes(t, line, width, height, fmt);
  QVSL_REQUIRE_AS(size > 0, "(lSize) > 0");
  img->pixelArray.chunky.pPixel = static_cast<uint8_t*>(MMemAlloc(hMemMgr, size));
  return img->pixelArray.chunky.pPixel ? kQvslOk : kQvslNoMemory;
}

// The pointer must be the one that qenvslr_ImgCreate stored; a record moved by qenvslr_ImgOffset
// no longer holds it. Clearing it makes a second call harmless and lets the record be created
// again.
void qenvslr_ImgFree(void* hMemMgr, QvslImage* img) {
  if (img == nullptr || img->pixelArray.chunky.pPixel == nullptr) return;
  MMemFree(hMemMgr, img->pixelArray.chunky.pPixel);
  img->pixelArray.chunky.pPixel = nullptr;
}

// Resets the row length to the one qenvslr_ImgCreate would choose and fills the entire buffer,
// padding and chroma included. It is therefore meant for a record that has a whole buffer to
// itself, not for a view into a larger image, whose row length would be lost.
QvslResult qenvslr_ImgSet(QvslImage* img, uint8_t value) {
  const FormatTraits& t = traitsOf(img->fmtImg);
  const int64_t line = rowLengthOf(t, img->dwWidth, img->fmtImg);
  img->pixelArray.chunky.dwImgLine = static_cast<uint32_t>(line);
  MMemSet(img->pixelArray.chunky.pPixel, value,
          bufferBytes(t, line, img->dwWidth, img->dwHeight, img->fmtImg));
  return kQvslOk;
}

QvslResult qenvslr_ImgSetPlanes(QvslImage* img) {
  // A first plane pointer that is already set marks the plane form, and the record is left alone.
  // This makes repeated calls harmless and keeps plane addresses supplied by a host.
  if (!hasPlanes(img->fmtImg) || img->pixelArray.planar.pPixel[0] != nullptr) return kQvslOk;
  // pPixel[0] shares storage with the buffer pointer, so it is read before being rewritten.
  uint8_t* const base = img->pixelArray.chunky.pPixel;
  const int64_t w = img->dwWidth, h = img->dwHeight, d = IF_DATA_BYTES(img->fmtImg);
  const uint32_t l0 = static_cast<uint32_t>(qenvslr_JMemLength(w));
  const uint32_t l1 = static_cast<uint32_t>(qenvslr_JMemLength(w / 2));
  auto& pl = img->pixelArray.planar;
  if (IF_CHANNEL_NUM(img->fmtImg) == 1) {
    pl.pPixel[0] = base;
    return kQvslOk;
  }
  switch (familyOf(img->fmtImg)) {
    case 0x25000000:
    case 0x41000000:
    case 0x42000000:
      // The second plane holds chroma pairs and has rows as long as the first, so the record's own
      // row length is kept and used for both.
      pl.pPixel[0] = base;
      pl.pPixel[1] = base + int64_t{pl.dwImgLine[0]} * h * d;
      pl.dwImgLine[1] = pl.dwImgLine[0];
      return kQvslOk;
    case 0x40000000:
      // The row lengths are worked out anew from the width. If no padding is needed, a 640 x 480
      // image has its planes at offsets 0, 307200 and 384000: 480 rows of 640 bytes, then 240 rows
      // of 320.
      pl.pPixel[0] = base;
      pl.pPixel[1] = base + h * l0 * d;
      pl.pPixel[2] = pl.pPixel[1] + (h / 2) * l1 * d;
      pl.dwImgLine[0] = l0, pl.dwImgLine[1] = l1, pl.dwImgLine[2] = l1;
      return kQvslOk;
    case 0x20000000:
      // Chroma is halved in width only, so both further planes have h rows.
      pl.pPixel[0] = base;
      pl.pPixel[1] = base + h * l0 * d;
      pl.pPixel[2] = pl.pPixel[1] + h * l1 * d;
      pl.dwImgLine[0] = l0, pl.dwImgLine[1] = l1, pl.dwImgLine[2] = l1;
      return kQvslOk;
    case 0:
      pl.pPixel[0] = base;
      pl.pPixel[1] = base + h * l0 * d;
      pl.pPixel[2] = pl.pPixel[1] + h * l0 * d;
      pl.dwImgLine[0] = l0, pl.dwImgLine[1] = l0, pl.dwImgLine[2] = l0;
      return kQvslOk;
    default:
      // Refused without a change, so that a second call refuses it too.
      return kQvslBadFormat;
  }
}

// Copies between equal formats, plane by plane and with each side's own row length, so padding may
// differ. The extent comes from src alone: dst must be at least that large.
QvslResult qenvslr_ImgCpy(const QvslImage* src, QvslImage* dst) {
  if (src == dst) return kQvslOk;
  if (src->fmtImg != dst->fmtImg) return kQvslBadFormat;
  QVSL_REQUIRE_AS(IF_CHANNEL_NUM(src->fmtImg) == 1 || IF_CHANNEL_NUM(src->fmtImg) == 3,
                  "IF_CHANNEL_NUM(imgSrc.fmtImg)==1 || IF_CHANNEL_NUM(imgSrc.fmtImg)==3");
  const FormatTraits& t = traitsOf(src->fmtImg);
  const QvslImage s = planeForm(*src), d = planeForm(*dst);
  for (int p = 0; p < t.planes; ++p) {
    const PlaneSize size = planeSize(t, p, s.dwWidth, s.dwHeight);
    const int64_t bytes =
        p == 0 ? size.rowBytes * std::max<int64_t>(IF_DATA_BYTES(s.fmtImg), 1) : size.rowBytes;
    const int sl =
        hasPlanes(s.fmtImg) ? s.pixelArray.planar.dwImgLine[p] : s.pixelArray.chunky.dwImgLine;
    const int dl =
        hasPlanes(d.fmtImg) ? d.pixelArray.planar.dwImgLine[p] : d.pixelArray.chunky.dwImgLine;
    qenvslr_MemCpy2D(rowOf(d, p, 0), dl, rowOf(s, p, 0), sl, bytes, size.height);
  }
  return kQvslOk;
}

// Copies a w x h rectangle from (srcX, srcY) to (dstX, dstY). Nothing is clipped, so the rectangle
// has to lie inside both images.
QvslResult qenvslr_ImgCpyEx(const QvslImage* src, int64_t srcX, int64_t srcY, QvslImage* dst,
                            int64_t dstX, int64_t dstY, int64_t w, int64_t h) {
  if (src == dst) return kQvslOk;
  if (src->fmtImg != dst->fmtImg) return kQvslBadFormat;
  QVSL_REQUIRE_AS(IF_CHANNEL_NUM(src->fmtImg) == 1 || IF_CHANNEL_NUM(src->fmtImg) == 3,
                  "IF_CHANNEL_NUM(imgSrc.fmtImg) == 1 || IF_CHANNEL_NUM(imgSrc.fmtImg) == 3");
  const FormatTraits& t = traitsOf(src->fmtImg);
  const int64_t sl = src->pixelArray.chunky.dwImgLine, dl = dst->pixelArray.chunky.dwImgLine;
  const int64_t p = hasPlanes(src->fmtImg) ? 1 : t.bytesPerPixel;
  qenvslr_MemCpy2D(dst->pixelArray.chunky.pPixel + dstY * dl + dstX * p, dl,
                   src->pixelArray.chunky.pPixel + srcY * sl + srcX * p, sl, w * p, h);
  if (!hasPlanes(src->fmtImg) || t.planes == 1) return kQvslOk;
  if (src->pixelArray.chunky.pPixel == nullptr || dst->pixelArray.chunky.pPixel == nullptr) {
    return kQvslNull;
  }
  const QvslImage s = planeForm(*src), d = planeForm(*dst);
  for (int plane = 1; plane < t.planes; ++plane) {
    // Chroma positions are divided by the sampling. A 20 x 8 rectangle at (10, 6) becomes 10 x 4
    // at (5, 3) in FORMAT_YUV420PLANAR, and 20 bytes x 4 rows at (10, 3) in FORMAT_YUV420_LP.
    // Divisions round down, so offsets and sizes should be multiples of the sampling, and x even
    // where chroma is paired.
    const int64_t hr = t.chromaWidthDiv, vr = t.chromaHeightDiv;
    const int64_t spl = s.pixelArray.planar.dwImgLine[plane],
                  dpl = d.pixelArray.planar.dwImgLine[plane];
    const int64_t sx = srcX / hr, dx = dstX / hr, bw = w / hr;
    qenvslr_MemCpy2D(d.pixelArray.planar.pPixel[plane] + (dstY / vr) * dpl + dx, dpl,
                     s.pixelArray.planar.pPixel[plane] + (srcY / vr) * spl + sx, spl, bw, h / vr);
  }
  return kQvslOk;
}

// Turns the record into a view that starts at (x, y). Width and height are not reduced, so the
// caller must do that, and must keep the original pointer for freeing. A record with separate
// planes comes back in the plane form.
QvslResult qenvslr_ImgOffset(QvslImage* img, int64_t x, int64_t y) {
  QVSL_REQUIRE_AS(IF_DATA_BYTES(img->fmtImg) == 1, "IF_DATA_BYTES(img.fmtImg) == 1");
  const FormatTraits& t = traitsOf(img->fmtImg);
  if (img->fmtImg == FORMAT_GRAY) {
    img->pixelArray.chunky.pPixel += y * img->pixelArray.chunky.dwImgLine + x;
    return kQvslOk;
  }
  if (!hasPlanes(img->fmtImg)) {
    // Two neighbouring pixels share their chroma in these packed codes; an odd start would split
    // such a pair and swap the meaning of the bytes.
    if (familyOf(img->fmtImg) >= 0x20000000) QVSL_REQUIRE_AS(x % 2 == 0, "lOffsetX%2==0");
    // Eight pixels share one block of chroma: a view starts at a block.
    if (img->fmtImg == FORMAT_Y8U4V4) QVSL_REQUIRE(x % 8 == 0);
    img->pixelArray.chunky.pPixel += y * img->pixelArray.chunky.dwImgLine + x * t.bytesPerPixel;
    return kQvslOk;
  }
  QvslImage copy = planeForm(*img);
  int64_t cx = x, cy = y;
  const uint32_t sampling = IF_LU_CR_RADIO(img->fmtImg);
  if (sampling == 1) {
    QVSL_REQUIRE_AS(x % 2 == 0, "lOffsetX%2==0");
    // Paired chroma keeps cx = x because its row has one byte per pixel of width; separate planes
    // take half.
    if (familyOf(img->fmtImg) != 0x25000000) cx = x / 2;
  } else if (sampling == 2) {
    // For x = 10 and y = 6 the chroma moves by 3 rows, plus 5 bytes in separate planes or 10 bytes
    // where chroma is paired.
    QVSL_REQUIRE_AS(y % 2 == 0 && x % 2 == 0, "lOffsetY%2==0 && lOffsetX%2==0");
    cx = t.chromaBytes == 2 ? x : x / 2;
    cy = y / 2;
  }
  auto& pl = copy.pixelArray.planar;
  pl.pPixel[0] += x + y * pl.dwImgLine[0];
  for (int p = 1; p < t.planes; ++p) pl.pPixel[p] += cx + cy * pl.dwImgLine[p];
  *img = copy;
  return kQvslOk;
}

namespace {

// Where the three components of pixel (x, y) live, for every code the accessors know.
struct PixelPlaces {
  uint8_t* c[3];
};

// Components come in the order Y, U, V for the YUV codes and in stored order for the three-byte
// codes; gray has only the first, and the others are null. Coordinates are not checked against the
// image. FORMAT_RGB565 has no byte per component, so the accessors handle it before calling this.
PixelPlaces placesOf(const QvslImage& img, int64_t x, int64_t y) {
  const uint32_t fmt = img.fmtImg;
  // x rounded down to even is the byte offset of the chroma pair that pixel x shares with its
  // neighbour.
  const int64_t xe = x & ~int64_t{1};
  if (!hasPlanes(fmt)) {
    uint8_t* r = rowOf(img, 0, y);
    // For x = 5, FORMAT_YUYV has pair = 8, so Y is at byte 10, U at 9 and V at 11. For x = 13,
    // FORMAT_Y8U4V4 has block = 16, so Y is at 21, U at 26 and V at 30.
    const int64_t pair = 4 * (x / 2), block = 16 * (x / 8);
    switch (fmt) {
      case FORMAT_YUYV:
        return {{r + 2 * x, r + pair + 1, r + pair + 3}};
      case FORMAT_UYVY:
        return {{r + 2 * x + 1, r + pair, r + pair + 2}};
      case FORMAT_Y8U4V4:
        return {{r + block + x % 8, r + block + 8 + (x % 8) / 2, r + block + 12 + (x % 8) / 2}};
      case FORMAT_YYUV:
        return {{r + pair + x % 2, r + pair + 2, r + pair + 3}};
      case FORMAT_Y1VY0U:
        // Here the even pixel's Y is the third byte of the group and the odd pixel's Y the first.
        return {{r + pair + 2 - 2 * (x % 2), r + pair + 3, r + pair + 1}};
      case FORMAT_YUV:
      case 0x200013:
      case FORMAT_RGB:
      case FORMAT_BGR:
      case 0x600013:
        return {{r + 3 * x, r + 3 * x + 1, r + 3 * x + 2}};
      default:
        break;
    }
    QVSL_REQUIRE_AS(false, "MFalse");
  }
  const QvslImage p = planeForm(img);
  uint8_t* y0 = rowOf(p, 0, y) + x;
  switch (fmt) {
    case FORMAT_GRAY:
      return {{y0, nullptr, nullptr}};
    case FORMAT_YUV444PLANAR:
    case 0x10200013:
      return {{y0, rowOf(p, 1, y) + x, rowOf(p, 2, y) + x}};
    case FORMAT_YUV422PLANAR:
      return {{y0, rowOf(p, 1, y) + x / 2, rowOf(p, 2, y) + x / 2}};
    case FORMAT_YUV422_LP:
      return {{y0, rowOf(p, 1, y) + xe, rowOf(p, 1, y) + xe + 1}};
    case FORMAT_YUV420PLANAR:
      return {{y0, rowOf(p, 1, y / 2) + x / 2, rowOf(p, 2, y / 2) + x / 2}};
    case FORMAT_YUV420_LP:
      return {{y0, rowOf(p, 1, y / 2) + xe, rowOf(p, 1, y / 2) + xe + 1}};
    case FORMAT_YUV420_VUVU:
      return {{y0, rowOf(p, 1, y / 2) + xe + 1, rowOf(p, 1, y / 2) + xe}};
    default:
      break;
  }
  QVSL_REQUIRE_AS(false, "MFalse");
  return {};
}

// The word is stored low byte first and is put together from bytes, so the result does not depend
// on the processor's byte order or on alignment.
uint16_t word565(const QvslImage& img, int64_t x, int64_t y) {
  const uint8_t* r = rowOf(img, 0, y) + 2 * x;
  return static_cast<uint16_t>(r[0] | (r[1] << 8));
}

}  // namespace

// Returns the first component. For codes that are not YUV or gray this is no brightness: a
// three-byte code gives its first stored byte, and FORMAT_RGB565 its top five bits times 8.
uint8_t qenvslr_ImgGetY(const QvslImage* img, int64_t x, int64_t y) {
  if (img->fmtImg == FORMAT_RGB565) return static_cast<uint8_t>((word565(*img, x, y) >> 11) * 8);
  return *placesOf(*img, x, y).c[0];
}

// Packs the components as c0 << 16 | c1 << 8 | c2, with gray in the c0 position, which is the
// layout qenvslr_ImgSetPixel takes. RGB565 fields are moved up with zero low bits, so the word
// 0xFFFF reads as 0xF8FCF8.
uint32_t qenvslr_ImgGetPixel(const QvslImage* img, int64_t x, int64_t y) {
  if (img->fmtImg == FORMAT_RGB565) {
    const uint32_t w = word565(*img, x, y);
    return (((w >> 11) << 3) << 16) | ((((w >> 5) & 63) << 2) << 8) | ((w & 31) << 3);
  }
  const PixelPlaces at = placesOf(*img, x, y);
  if (img->fmtImg == FORMAT_GRAY) return uint32_t{*at.c[0]} << 16;
  return (uint32_t{*at.c[0]} << 16) | (uint32_t{*at.c[1]} << 8) | *at.c[2];
}

// Two codes that can be read are refused for writing. Where pixels share chroma, writing one also
// changes the colour of its neighbours, and the last write stays.
void qenvslr_ImgSetPixel(QvslImage* img, int64_t x, int64_t y, uint32_t value) {
  QVSL_REQUIRE_AS(img->fmtImg != 0x10200013 && img->fmtImg != FORMAT_YYUV, "MFalse");
  const uint8_t c0 = (value >> 16) & 0xFF, c1 = (value >> 8) & 0xFF, c2 = value & 0xFF;
  if (img->fmtImg == FORMAT_RGB565) {
    // The low bits of each component are dropped: 0x123456 is stored as the word 0x11AA and reads
    // back as 0x103450.
    const uint16_t w = static_cast<uint16_t>(((c0 & 0xF8) << 8) | ((c1 >> 2) << 5) | (c2 >> 3));
    uint8_t* r = rowOf(*img, 0, y) + 2 * x;
    r[0] = w & 0xFF, r[1] = w >> 8;
    return;
  }
  const PixelPlaces at = placesOf(*img, x, y);
  *at.c[0] = c0;
  if (img->fmtImg == FORMAT_GRAY) return;
  *at.c[1] = c1, *at.c[2] = c2;
}

QvslResult qenvslr_ImgZoom(const QvslImage* src, QvslImage* dst) {
  QVSL_REQUIRE_AS(IF_LU_CR_RADIO(src->fmtImg) == 0, "IF_LU_CR_RADIO(pImgSrc->fmtImg) == 0");
  // Pixels are moved as IF_CHANNEL_NUM bytes: the three-byte codes and gray only, not RGB565
  // words or separate planes.
  QVSL_REQUIRE(
      src->fmtImg == FORMAT_GRAY ||
      (!hasPlanes(src->fmtImg) && familyOf(src->fmtImg) == 0 && IF_CHANNEL_NUM(src->fmtImg) == 3));
  if (src->dwWidth == dst->dwWidth && src->dwHeight == dst->dwHeight)
    return qenvslr_ImgCpy(src, dst);
  const int64_t channels = IF_CHANNEL_NUM(src->fmtImg);
  // The 16.16 steps round down, so a position cannot pass the last source pixel. Shrinking 5
  // columns to 3 gives a step of 109226 and takes columns 0, 1 and 3. dst must have a nonzero size
  // and the pixel layout of src.
  const int64_t stepX = (int64_t{src->dwWidth} << 16) / dst->dwWidth;
  const int64_t stepY = (int64_t{src->dwHeight} << 16) / dst->dwHeight;
  const int64_t sl = src->pixelArray.chunky.dwImgLine, dl = dst->pixelArray.chunky.dwImgLine;
  int64_t fy = 0;
  for (int64_t r = 0; r < dst->dwHeight; ++r, fy += stepY) {
    const uint8_t* s = src->pixelArray.chunky.pPixel + (fy >> 16) * sl;
    uint8_t* d = dst->pixelArray.chunky.pPixel + r * dl;
    int64_t fx = 0;
    for (int64_t c = 0; c < dst->dwWidth; ++c, fx += stepX) {
      for (int64_t k = 0; k < channels; ++k) d[c * channels + k] = s[(fx >> 16) * channels + k];
    }
  }
  return kQvslOk;
}

namespace {

void grayNearest(const uint8_t* src, int64_t srcLine, int64_t srcW, int64_t srcH, uint8_t* dst,
                 int64_t dstLine, int64_t dstW, int64_t dstH) {
  // The step is the Q8 ratio rounded to nearest. Enlarging 3 columns to 7 gives 771 / 7 = 110; the
  // last position is 128 + 6 x 110 = 788, which is column 3 and is held to 2. Rows use an exact
  // division and need no such limit.
  const int64_t step = ((dstW >> 1) + (srcW << 8)) / dstW;
  for (int64_t r = 0; r < dstH; ++r) {
    const uint8_t* s = src + (r * srcH) / dstH * srcLine;
    uint8_t* d = dst + r * dstLine;
    int64_t pos = 128;
    // The rounded step can carry the last columns one past the source when enlarging: they take
    // the last source column.
    for (int64_t c = 0; c < dstW; ++c, pos += step) d[c] = s[std::min(pos >> 8, srcW - 1)];
  }
}

void grayShrinkBilinear(const uint8_t* src, int64_t srcLine, int64_t srcW, int64_t srcH,
                        uint8_t* dst, int64_t dstLine, int64_t dstW, int64_t dstH) {
  for (int64_t r = 0; r < dstH; ++r) {
    // Position and weights are Q8 and each pair of weights adds up to 256. Going from 3 columns to
    // 2, column 1 lies at 384: x0 is 1 and both weights are 128, the mean of source columns 1 and
    // 2.
    const int64_t fy = (r * srcH * 256) / dstH, y0 = fy / 256;
    const int64_t wy1 = fy - 256 * y0, wy0 = 256 * (y0 + 1) - fy;
    for (int64_t c = 0; c < dstW; ++c) {
      const int64_t fx = (c * srcW * 256) / dstW, x0 = fx / 256;
      const int64_t wx1 = fx - 256 * x0, wx0 = 256 * (x0 + 1) - fx;
      auto at = [&](int64_t y, int64_t x, int64_t weight) -> int64_t {
        // A neighbour without weight is not read. When shrinking, the last position is at most the
        // last source pixel, so a neighbour beyond the edge has weight 0 and leaving it out does
        // not darken the result.
        return weight == 0 || y >= srcH || x >= srcW ? 0 : weight * src[y * srcLine + x];
      };
      const int64_t sum = wy0 * (at(y0, x0, wx0) + at(y0, x0 + 1, wx1)) +
                          wy1 * (at(y0 + 1, x0, wx0) + at(y0 + 1, x0 + 1, wx1));
      QVSL_REQUIRE_AS(sum / 65536 < 256, "lSum < 256");
      dst[r * dstLine + c] = static_cast<uint8_t>(sum / 65536);
    }
  }
}

void grayShrinkMax(const uint8_t* src, int64_t srcLine, int64_t srcW, int64_t srcH, uint8_t* dst,
                   int64_t dstLine, int64_t dstW, int64_t dstH) {
  QVSL_REQUIRE_AS(dstH <= 256 && dstW <= 256, "lRltHeight<=256 && lRltWidth<=256");
  for (int64_t r = 0; r < dstH; ++r) {
    // Blocks are half-open and meet without gaps. As the caller admits only shrinking, each holds
    // at least one pixel.
    const int64_t y0 = r * srcH / dstH, y1 = std::min((r + 1) * srcH / dstH, srcH);
    for (int64_t c = 0; c < dstW; ++c) {
      const int64_t x0 = c * srcW / dstW, x1 = std::min((c + 1) * srcW / dstW, srcW);
      int m = 0;
      for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) m = std::max<int>(m, src[y * srcLine + x]);
      }
      const int k = src[(y0 + y1) / 2 * srcLine + (x0 + x1) / 2];
      // The result is the mean of the block's maximum and its centre pixel, rounded down: a
      // maximum of 255 around a centre of 0 gives 127. Thin bright detail is thus weakened but not
      // lost.
      dst[r * dstLine + c] = static_cast<uint8_t>((4 * m + 4 * k) >> 3);
    }
  }
}

void grayEnlargeBilinear(const uint8_t* src, int64_t srcLine, int64_t srcW, int64_t srcH,
                         uint8_t* dst, int64_t dstLine, int64_t dstW, int64_t dstH) {
  // The steps round down, so y0 and x0 stay inside the source. One of the two directions may still
  // be shrinking here, because this resizer takes whatever does not shrink in both.
  const int64_t stepX = (srcW << 8) / dstW, stepY = (srcH << 8) / dstH;
  for (int64_t r = 0; r < dstH; ++r) {
    const int64_t fy = r * stepY, y0 = fy >> 8;
    const int64_t y1 = y0 + 1 < srcH ? y0 + 1 : srcH - 1;
    const int64_t wy1 = fy - (y0 << 8), wy0 = (y1 << 8) - fy;
    for (int64_t c = 0; c < dstW; ++c) {
      const int64_t fx = c * stepX, x0 = fx >> 8, x1 = std::min(x0 + 1, srcW - 1);
      const uint8_t* p0 = src + y0 * srcLine;
      const uint8_t* p1 = src + y1 * srcLine;
      // Interpolation needs a next row and a next column. In the last source row or column the
      // pixel is repeated instead, and the weights are not used. Away from the last row, enlarging
      // the columns 0, 200 to four gives 0, 100, 200, 200.
      if (x1 > x0 && y1 > y0) {
        const int64_t wx1 = fx - (x0 << 8), wx0 = (x1 << 8) - fx;
        dst[r * dstLine + c] = static_cast<uint8_t>(
            (wy0 * (wx0 * p0[x0] + wx1 * p0[x1]) + wy1 * (wx0 * p1[x0] + wx1 * p1[x1])) >> 16);
      } else {
        dst[r * dstLine + c] = p0[x0];
      }
    }
  }
}

}  // namespace

void qenvslr_GrayResize(const uint8_t* src, int64_t srcLine, int64_t srcW, int64_t srcH,
                        uint8_t* dst, int64_t dstLine, int64_t dstW, int64_t dstH, int mode) {
  // Equal sizes are copied whatever the mode is, so an unknown mode goes unnoticed in that case.
  if (srcW == dstW && srcH == dstH) {
    qenvslr_MemCpy2D(dst, dstLine, src, srcLine, srcW, srcH);
    return;
  }
  // Both directions must shrink or stay equal to count as shrinking. Block maximum is allowed only
  // then, since enlarging would leave blocks without a pixel.
  const bool shrinking = dstW <= srcW && dstH <= srcH;
  switch (mode) {
    case kGrayNearest:
      return grayNearest(src, srcLine, srcW, srcH, dst, dstLine, dstW, dstH);
    case kGrayBilinear:
      return shrinking ? grayShrinkBilinear(src, srcLine, srcW, srcH, dst, dstLine, dstW, dstH)
                       : grayEnlargeBilinear(src, srcLine, srcW, srcH, dst, dstLine, dstW, dstH);
    case kGrayBlockMax:
      QVSL_REQUIRE_AS(shrinking, "MFalse");
      return grayShrinkMax(src, srcLine, srcW, srcH, dst, dstLine, dstW, dstH);
    default:
      QVSL_REQUIRE_AS(false, "MFalse");
  }
}

}  // namespace zephyl
