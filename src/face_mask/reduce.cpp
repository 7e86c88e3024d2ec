/*
 * Shrinks images by whole-number factors, mostly into YUV with three bytes a pixel, and separately
 * resamples the luma of an image to a given size. qenvslr_ReduceImage checks that the result times
 * the factors fits the source, then chooses a path by source format; the result image's own size
 * decides how many pixels are made. Packed 4:2:2 sources are averaged over blocks, except YUYV
 * into YUV, which like the planar, RGB and remaining formats takes one source pixel for each
 * result pixel. The paths index without bounds checks of their own, so the size check has to come
 * first.
 */
#include "face_mask/reduce.h"

#include <algorithm>
#include <cstring>

#include "face_mask/color_convert.h"
#include "face_mask/precondition.h"

namespace zephyl {
namespace {

uint8_t* yuvAt(QvslImage& img, int64_t x, int64_t y) {
  return img.pixelArray.chunky.pPixel + y * img.pixelArray.chunky.dwImgLine + 3 * x;
}
// Start of row y. Packed formats and FORMAT_GRAY live in the single chunky buffer, and for them
// the plane argument is ignored.
const uint8_t* rowAt(const QvslImage& img, int plane, int64_t y) {
  if (!hasPlanes(img.fmtImg) || img.fmtImg == FORMAT_GRAY) {
    return img.pixelArray.chunky.pPixel + y * img.pixelArray.chunky.dwImgLine;
  }
  return img.pixelArray.planar.pPixel[plane] + y * img.pixelArray.planar.dwImgLine[plane];
}
// Keeps the low 8 bits of each value without clamping, so callers must pass 0 to 255.
void put(QvslImage& img, int64_t x, int64_t y, int64_t Y, int64_t U, int64_t V) {
  uint8_t* p = yuvAt(img, x, y);
  p[0] = static_cast<uint8_t>(Y), p[1] = static_cast<uint8_t>(U), p[2] = static_cast<uint8_t>(V);
}

// Source columns and rows beyond the last whole block are allowed and stay unread: a result 100
// wide at factor 4 needs 400 source columns, and 403 will do as well.
void requireFits(const QvslImage& s, const QvslImage& r, int64_t rw, int64_t rh) {
  QVSL_REQUIRE_AS(r.dwWidth * rw <= s.dwWidth && r.dwHeight * rh <= s.dwHeight,
                  "pImgRlt->dwWidth*lMskReduceW<=pImgSrc->dwWidth && "
                  "pImgRlt->dwHeight*lMskReduceH<=pImgSrc->dwHeight");
}

// Byte offsets of Y0, U, Y1, V inside a pixel pair of each packed 4:2:2 layout.
struct PairLayout {
  int y0, u, y1, v;
};
PairLayout pairLayout(uint32_t fmt) {
  switch (fmt) {
    case FORMAT_YUYV:
      return {0, 1, 2, 3};
    case FORMAT_UYVY:
      return {1, 0, 3, 2};
    default:
      return {2, 3, 0, 1};  // FORMAT_Y1VY0U: Y1 V Y0 U
  }
}

// Works in pairs of result pixels. YUYV takes the first sample of each block; the other two
// layouts average the whole rw x rh block.
void packedToYuv(const QvslImage& s, QvslImage& r, int64_t rw, int64_t rh) {
  // An even factor makes each block start on a pair boundary and cover whole 4-byte groups, so no
  // chroma sample is split between two result pixels. A factor of one is the exception, where both
  // pixels of a pair use the same group.
  QVSL_REQUIRE_AS(rw == 1 || rw % 2 == 0, "lMskReduceW%2 == 0");
  const PairLayout at = pairLayout(s.fmtImg);
  const bool average = s.fmtImg != FORMAT_YUYV;
  // Rounds down, so an odd last column of the result is not written.
  const int64_t pairs = r.dwWidth / 2;
  for (int64_t y = 0; y < r.dwHeight; ++y) {
    for (int64_t k = 0; k < pairs; ++k) {
      for (int64_t half = 0; half < 2; ++half) {
        const int64_t px = 2 * k + half;  // result pixel
        if (!average) {
          // The group that holds the pixel's first source sample.
          const int64_t sx = rw == 1 ? px : px * rw;
          // Two pixels share 4 bytes, so the group index is sx / 2. With rw = 2, pixel 3 starts at
          // source pixel 6, which is group 3 at byte 12. For an even rw, sx is even and the first
          // luma byte is used; the second serves only rw = 1.
          const uint8_t* g = rowAt(s, 0, y * rh) + 4 * (sx / 2);
          put(r, px, y, g[sx % 2 == 0 ? at.y0 : at.y1], g[at.u], g[at.v]);
          continue;
        }
        int64_t sumY = 0, sumU = 0, sumV = 0;
        const int64_t x0 = rw == 1 ? px : px * rw, span = rw == 1 ? 1 : rw;
        for (int64_t yy = y * rh; yy < y * rh + rh; ++yy) {
          const uint8_t* row = rowAt(s, 0, yy);
          for (int64_t x = x0; x < x0 + span; ++x)
            sumY += row[4 * (x / 2) + (x % 2 == 0 ? at.y0 : at.y1)];
          // The groups touched by the block, with the end rounded up so that a single pixel still
          // gets its group. With rw = 4, pixel 1 covers source pixels 4 to 7 and groups 2 and 3.
          for (int64_t g = x0 / 2; g < (x0 + span + 1) / 2; ++g)
            sumU += row[4 * g + at.u], sumV += row[4 * g + at.v];
        }
        const int64_t n = rh * span;
        // A factor of zero gets past the size and evenness checks; this stops it before the
        // divisions.
        QVSL_REQUIRE_AS(n > 0, "lNum > 0");
        // n counts luma samples, but a group has one U and one V for two of them, so the sums are
        // doubled. With rw = 4 and rh = 2, four U samples of 100 give 2 * 400 / 8 = 100.
        const int64_t chromaScale = rw == 1 ? 1 : 2;
        put(r, px, y, sumY / n, chromaScale * sumU / n, chromaScale * sumV / n);
      }
    }
  }
}

// Averages YUYV into YUYV. Each result pair covers 2 * rw source pixels by rh rows: each luma
// takes its own half, the shared chroma takes the full width.
void packedToPacked(const QvslImage& s, QvslImage& r, int64_t rw, int64_t rh) {
  QVSL_REQUIRE_AS(int64_t(r.dwWidth & ~1u) * rw <= s.dwWidth,
                  "dwWidth*lMskReduceW<=(MLong)pImgSrc->dwWidth");
  QVSL_REQUIRE_AS(int64_t(r.dwHeight) * rh <= s.dwHeight,
                  "dwHeight*lMskReduceH<=(MLong)pImgSrc->dwHeight");
  // Full size is a plain copy. Past this point both factors must be even, so a factor of one in a
  // single direction is refused.
  if (rw == 1 && rh == 1) {
    qenvslr_ImgCpy(&s, &r);
    return;
  }
  QVSL_REQUIRE_AS(rw % 2 == 0 && rh % 2 == 0, "lMskReduceW%2==0 && lMskReduceH%2==0");
  for (int64_t y = 0; y < r.dwHeight; ++y) {
    uint8_t* out = r.pixelArray.chunky.pPixel + y * r.pixelArray.chunky.dwImgLine;
    for (int64_t k = 0; k < r.dwWidth / 2; ++k) {
      int64_t y0 = 0, y1 = 0, u = 0, v = 0;
      for (int64_t yy = y * rh; yy < y * rh + rh; ++yy) {
        const uint8_t* row = rowAt(s, 0, yy);
        // With rw = 2, pair 1 averages source pixels 4 and 5 into its first luma, 6 and 7 into its
        // second, and groups 2 and 3 into its chroma.
        for (int64_t x = 2 * k * rw; x < 2 * k * rw + rw; ++x) y0 += row[2 * x];
        for (int64_t x = (2 * k + 1) * rw; x < (2 * k + 2) * rw; ++x) y1 += row[2 * x];
        for (int64_t g = k * rw; g < (k + 1) * rw; ++g) u += row[4 * g + 1], v += row[4 * g + 3];
      }
      // One divisor serves all four sums: the block has rw chroma groups a row, as many as each
      // luma has samples, so no doubling is needed as in packedToYuv.
      const int64_t n = rw * rh;
      out[4 * k] = static_cast<uint8_t>(y0 / n), out[4 * k + 1] = static_cast<uint8_t>(u / n);
      out[4 * k + 2] = static_cast<uint8_t>(y1 / n), out[4 * k + 3] = static_cast<uint8_t>(v / n);
    }
  }
}

// Chroma of luma sample (x, y) in a planar or semi-planar source.
void chromaAt(const QvslImage& s, int64_t x, int64_t y, uint8_t& u, uint8_t& v) {
  // 4:2:0 halves both coordinates, 4:2:2 only x. Semi-planar formats interleave both chroma values
  // in plane 1, so the pair starts at the even byte 2 * (x / 2): sample (5, 3) of FORMAT_YUV420_LP
  // reads row 1, bytes 4 and 5.
  switch (s.fmtImg) {
    case FORMAT_YUV420PLANAR:
      u = rowAt(s, 1, y / 2)[x / 2], v = rowAt(s, 2, y / 2)[x / 2];
      return;
    case FORMAT_YUV420_LP:
      u = rowAt(s, 1, y / 2)[2 * (x / 2)], v = rowAt(s, 1, y / 2)[2 * (x / 2) + 1];
      return;
    case FORMAT_YUV420_VUVU:
      // Same layout as FORMAT_YUV420_LP with V stored first.
      v = rowAt(s, 1, y / 2)[2 * (x / 2)], u = rowAt(s, 1, y / 2)[2 * (x / 2) + 1];
      return;
    case FORMAT_YUV422PLANAR:
      u = rowAt(s, 1, y)[x / 2], v = rowAt(s, 2, y)[x / 2];
      return;
    default:
      u = rowAt(s, 1, y)[2 * (x / 2)], v = rowAt(s, 1, y)[2 * (x / 2) + 1];
      return;  // 4:2:2 LP
  }
}

// Takes the top-left sample of each block without averaging.
void planarToYuv(const QvslImage& s, QvslImage& r, int64_t rw, int64_t rh) {
  const bool is422 = s.fmtImg == FORMAT_YUV422PLANAR || s.fmtImg == FORMAT_YUV422_LP;
  if (is422) {
    QVSL_REQUIRE_AS(rw > 1 && rh > 1, "lMskReduceW>1 && lMskReduceH>1");
    QVSL_REQUIRE_AS(rw % 2 == 0, "lMskReduceW%2==0");
  }
  if (!is422 && rw == 1) {
    // Full size: each 2 x 2 block shares its chroma; an odd last row or column is left.
    for (int64_t y = 0; y < (r.dwHeight & ~1u); ++y) {
      for (int64_t x = 0; x < (r.dwWidth & ~1u); ++x) {
        uint8_t u, v;
        chromaAt(s, x, y, u, v);
        put(r, x, y, rowAt(s, 0, y)[x], u, v);
      }
    }
    return;
  }
  for (int64_t y = 0; y < r.dwHeight; ++y) {
    for (int64_t x = 0; x < r.dwWidth; ++x) {
      uint8_t u, v;
      // Chroma is looked up by source luma position, not result position. At factors 4 and 2,
      // result pixel (3, 1) reads luma (12, 2), whose 4:2:0 chroma is column 6, row 1.
      chromaAt(s, x * rw, y * rh, u, v);
      put(r, x, y, rowAt(s, 0, y * rh)[x * rw], u, v);
    }
  }
}

void rgbToYuv(const QvslImage& s, QvslImage& r, int64_t rw, int64_t rh) {
  for (int64_t y = 0; y < r.dwHeight; ++y) {
    for (int64_t x = 0; x < r.dwWidth; ++x) {
      // The pixel read gives the stored bytes in order: B, G, R for FORMAT_BGR.
      uint32_t rgb = qenvslr_ImgGetPixel(&s, x * rw, y * rh);
      // Swaps the outer bytes so that red is on top, as in the other formats' pixels: 0x102030
      // becomes 0x302010.
      if (s.fmtImg == FORMAT_BGR) rgb = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16);
      const uint32_t yuv = RGB2YUVPixel(rgb);
      // The converted pixel has Y in bits 16 to 23, then U, then V.
      put(r, x, y, yuv >> 16, (yuv >> 8) & 0xFF, yuv & 0xFF);
    }
  }
}

// The broken precondition of a named path, reported with the source's code.
const char* yuvResultText(uint32_t source) {
  switch (source) {
    case FORMAT_YUYV:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_YUYV";
    case FORMAT_UYVY:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_UYVY";
    case FORMAT_Y1VY0U:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_Y1VY0U";
    case FORMAT_YUV422PLANAR:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_YUV422PLANAR";
    case FORMAT_YUV422_LP:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_YUV422_LP";
    case FORMAT_YUV420PLANAR:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_YUV420PLANAR";
    case FORMAT_YUV420_LP:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_YUV420_LP";
    case FORMAT_YUV420_VUVU:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_YUV420_VUVU";
    case FORMAT_RGB:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_RGB";
    case FORMAT_BGR:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_BGR";
    default:
      return "pImgRlt->fmtImg==FORMAT_YUV && pImgSrc->fmtImg == FORMAT_RGB565";
  }
}

}  // namespace

// rw and rh are the source pixels that go into one result pixel across and down. The caller sets
// up the result's size, format and buffer beforehand.
void qenvslr_ReduceImage(const QvslImage* src, QvslImage* rlt, int64_t rw, int64_t rh) {
  const QvslImage& s = *src;
  QvslImage& r = *rlt;
  requireFits(s, r, rw, rh);
  // Has to come before the switch, where a YUYV source is accepted only with a FORMAT_YUV result.
  if (s.fmtImg == FORMAT_YUYV && r.fmtImg == FORMAT_YUYV) return packedToPacked(s, r, rw, rh);
  switch (s.fmtImg) {
    case FORMAT_YUYV:
    case FORMAT_UYVY:
    case FORMAT_Y1VY0U:
      QVSL_REQUIRE_AS(r.fmtImg == FORMAT_YUV, yuvResultText(s.fmtImg));
      return packedToYuv(s, r, rw, rh);
    case FORMAT_YUV422PLANAR:
    case FORMAT_YUV422_LP:
    case FORMAT_YUV420PLANAR:
    case FORMAT_YUV420_LP:
    case FORMAT_YUV420_VUVU:
      QVSL_REQUIRE_AS(r.fmtImg == FORMAT_YUV, yuvResultText(s.fmtImg));
      return planarToYuv(s, r, rw, rh);
    case FORMAT_RGB:
    case FORMAT_BGR:
    case FORMAT_RGB565:
      QVSL_REQUIRE_AS(r.fmtImg == FORMAT_YUV, yuvResultText(s.fmtImg));
      return rgbToYuv(s, r, rw, rh);
    default:
      break;
  }
  QVSL_REQUIRE_AS(
      IF_CHANNEL_NUM(s.fmtImg) == 3 && (s.fmtImg & 0x700000) == 0,
      "IF_FMT_BASE(pImgSrc->fmtImg)==FORMAT_CR_YUV || IF_FMT_BASE(pImgSrc->fmtImg)==FORMAT_CR_YVU");
  // Passes pixel values on as read, with no colour conversion and no averaging.
  for (int64_t y = 0; y < r.dwHeight; ++y) {
    for (int64_t x = 0; x < r.dwWidth; ++x)
      qenvslr_ImgSetPixel(&r, x, y, qenvslr_ImgGetPixel(&s, x * rw, y * rh));
  }
}

// Here reduceW and reduceH are the size of the output, not factors. Each output sample is the
// source luma at the scaled-down position, so a size above the source's repeats samples.
QvslResult qenvslr_ReduceImg2YCh(const QvslImage* src, uint8_t* dst, int64_t dstLine,
                                 int64_t reduceW, int64_t reduceH) {
  // Byte distance between luma samples and the position of the first one. Planar and grey rows
  // keep 1 and 0.
  int64_t step = 1, offset = 0;
  switch (src->fmtImg) {
    case FORMAT_YUYV:
      step = 2;
      break;
    case FORMAT_UYVY:
      step = 2, offset = 1;
      break;
    // In this layout the first pixel's luma comes after the second's, so no fixed step fits; the
    // loop reads whole pixels instead and takes the top byte as Y.
    case FORMAT_Y1VY0U:
    case FORMAT_GRAY:
    case FORMAT_YUV420PLANAR:
    case FORMAT_YUV422PLANAR:
    case FORMAT_YUV444PLANAR:
    case FORMAT_YUV422_LP:
    case FORMAT_YUV420_LP:
    case FORMAT_YUV420_VUVU:
      break;
    default:
      return kQvslBadFormat;
  }
  QVSL_REQUIRE_AS(reduceW > 0 && reduceH > 0, "lReduceW>0 && lReduceH>0");
  // Source pixels per output sample in 16.16 fixed point, rounded down, so the last index stays
  // inside the source. 100 columns into 30 give a step of 218453, and sample 29 reads column 96.
  const int64_t stepX = (int64_t{src->dwWidth} << 16) / reduceW;
  const int64_t stepY = (int64_t{src->dwHeight} << 16) / reduceH;
  for (int64_t j = 0; j < reduceH; ++j) {
    const int64_t sy = (j * stepY) >> 16;
    uint8_t* d = dst + j * dstLine;
    for (int64_t i = 0; i < reduceW; ++i) {
      const int64_t sx = (i * stepX) >> 16;
      d[i] = src->fmtImg == FORMAT_Y1VY0U
                 ? static_cast<uint8_t>(qenvslr_ImgGetPixel(src, sx, sy) >> 16)
                 : rowAt(*src, 0, sy)[step * sx + offset];
    }
  }
  return kQvslOk;
}

}  // namespace zephyl
