#include "face_mask/mask.h"

#include <algorithm>
#include <array>

#include "face_mask/precondition.h"
#include "face_mask/worker_threads.h"
#include "imgcore/resize.h"
#include "platform/base_memory.h"

namespace zephyl {

QvslResult qenvslr_MaskCreate(void* hMemMgr, QvslMask* m, int64_t width, int64_t height) {
  if (m == nullptr) return kQvslBadParam;
  QVSL_REQUIRE_AS(width > 0 && height > 0, "(qenvslr_JMemLength(dwWidth)*dwHeight) > 0");
  QVSL_REQUIRE_AS(m->pData == nullptr, "(pMask->pData) == MNull");
  const int64_t line = qenvslr_JMemLength(width);
  m->pData = static_cast<uint8_t*>(MMemAlloc(hMemMgr, line * height));
  if (m->pData == nullptr) return kQvslNoMemory;
  m->dwWidth = width;
  m->dwHeight = height;
  m->lLine = line;
  m->rcMask = {0, 0, 0, 0};
  return kQvslOk;
}

void qenvslr_MaskFree(void* hMemMgr, QvslMask* m) {
  if (m == nullptr || m->pData == nullptr) return;
  MMemFree(hMemMgr, m->pData);
  m->pData = nullptr;
}

void qenvslr_MaskSet(QvslMask* m, uint8_t value) {
  for (int64_t y = 0; y < m->dwHeight; ++y) MMemSet(maskRow(*m, y), value, m->dwWidth);
}

QvslResult qenvslr_MaskCpy(const QvslMask* src, QvslMask* dst) {
  if (src->dwWidth != dst->dwWidth || src->dwHeight != dst->dwHeight) return kQvslMaskSizes;
  if (src == dst || src->pData == dst->pData) return kQvslOk;
  qenvslr_MemCpy2D(dst->pData, dst->lLine, src->pData, src->lLine, src->dwWidth, src->dwHeight);
  dst->rcMask = src->rcMask;
  return kQvslOk;
}

QvslResult qenvslr_MaskCpyEx(const QvslMask* src, int64_t sx, int64_t sy, QvslMask* dst, int64_t dx,
                             int64_t dy, int64_t w, int64_t h) {
  qenvslr_MemCpy2D(maskRow(*dst, dy) + dx, dst->lLine, maskRow(*src, sy) + sx, src->lLine, w, h);
  return kQvslOk;
}

QvslMask qenvslr_MaskView(const QvslMask* m, int32_t left, int32_t top, int32_t right,
                          int32_t bottom) {
  if (m == nullptr) return {};
  return {maskRow(*m, top) + left,
          m->lLine,
          right - left,
          bottom - top,
          {0, 0, right - left, bottom - top}};
}

QvslMask qenvslr_ImgToMask(const QvslImage* img) {
  if (img == nullptr) return {};
  const auto w = static_cast<int32_t>(img->dwWidth), h = static_cast<int32_t>(img->dwHeight);
  switch (img->fmtImg) {
    case FORMAT_GRAY:
      return {img->pixelArray.chunky.pPixel, img->pixelArray.chunky.dwImgLine, w, h, {0, 0, w, h}};
    case FORMAT_YUV420PLANAR:
    case FORMAT_YUV420_LP:
    case FORMAT_YUV420_VUVU:
      return {img->pixelArray.planar.pPixel[0],
              img->pixelArray.planar.dwImgLine[0],
              w,
              h,
              {0, 0, w, h}};
    default:
      return {};
  }
}

void qenvslr_MaskToImg(const QvslMask* m, QvslImage* img) {
  img->dwWidth = static_cast<uint32_t>(m->dwWidth);
  img->dwHeight = static_cast<uint32_t>(m->dwHeight);
  img->fmtImg = FORMAT_GRAY;
  img->pixelArray.chunky.dwImgLine = static_cast<uint32_t>(m->lLine);
  img->pixelArray.chunky.pPixel = m->pData;
}

QvslRect qenvslr_RectUnion(const QvslRect* a, const QvslRect* b) {
  return {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
}

QvslRect qenvslr_RectIntersect(const QvslRect* a, const QvslRect* b) {
  return {std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
          std::min(a->bottom, b->bottom)};
}

void qenvslr_RectClamp(QvslRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  r->left = std::max(r->left, left);
  r->top = std::max(r->top, top);
  r->right = std::min(r->right, right);
  r->bottom = std::min(r->bottom, bottom);
}

QvslRect qenvslr_MaskValidRect(const QvslMask* m, uint8_t v) {
  QVSL_REQUIRE_AS(m->dwWidth == m->rcMask.right - m->rcMask.left,
                  "pMask->dwWidth == pMask->rcMask.right-pMask->rcMask.left");
  QVSL_REQUIRE_AS(m->dwHeight == m->rcMask.bottom - m->rcMask.top,
                  "pMask->dwHeight == pMask->rcMask.bottom-pMask->rcMask.top");
  const int64_t w = m->dwWidth, h = m->dwHeight;
  int64_t minX = w, maxX = 0, top = h;
  for (int64_t y = 0; y < h && top == h; ++y) {
    int64_t lo = w, hi = 0;
    const uint8_t* row = maskRow(*m, y);
    for (int64_t x = 0; x < w; ++x) {
      if (row[x] != v) lo = std::min(lo, x), hi = std::max(hi, x);
    }
    if (hi >= lo) top = y, minX = lo, maxX = hi;
  }
  int64_t last = top >= h - 1 ? std::min(top, h - 1) : top;
  for (int64_t y = h - 1; y > top; --y) {
    const uint8_t* row = maskRow(*m, y);
    if (std::any_of(row, row + w, [v](uint8_t p) { return p != v; })) {
      last = y;
      break;
    }
  }
  const int64_t bottom = last + 1;
  if (bottom > top) {
    for (int64_t y = top; y < bottom; ++y) {
      const uint8_t* row = maskRow(*m, y);
      for (int64_t x = 0; x < minX; ++x) {
        if (row[x] != v) {
          minX = x;
          break;
        }
      }
      for (int64_t x = w - 1; x > maxX; --x) {
        if (row[x] != v) {
          maxX = x;
          break;
        }
      }
    }
  }
  const int32_t l = m->rcMask.left, t = m->rcMask.top;
  return {static_cast<int32_t>(l + std::min(minX, maxX + 1)), static_cast<int32_t>(t + top),
          static_cast<int32_t>(l + maxX + 1), static_cast<int32_t>(t + bottom)};
}

void qenvslr_MaskBoundRect(QvslMask* m) {
  if (m == nullptr) return;
  int64_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  for (int64_t y = 0; y < m->dwHeight; ++y) {
    const uint8_t* row = maskRow(*m, y);
    for (int64_t x = 0; x < m->dwWidth; ++x) {
      if (row[x] == 0) continue;
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
  }
  // Right and bottom stay exclusive also at the mask's edge, so the last row and column count.
  m->rcMask = right < 0 ? QvslRect{0, 0, 0, 0}
                        : QvslRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                                   static_cast<int32_t>(right), static_cast<int32_t>(bottom)};
}

QvslResult qenvslr_MaskResize_NN(const QvslMask* src, QvslMask* dst) {
  if (src == nullptr || dst == nullptr || src->dwWidth <= 0 || src->dwHeight <= 0 ||
      dst->dwWidth <= 0 || dst->dwHeight <= 0) {
    return kQvslBadParam;
  }
  const int64_t xstep = (src->dwWidth << 16) / dst->dwWidth;
  const int64_t ystep = (src->dwHeight << 16) / dst->dwHeight;
  for (int64_t y = 0; y < dst->dwHeight; ++y) {
    const uint8_t* s = maskRow(*src, (y * ystep) >> 16);
    uint8_t* d = maskRow(*dst, y);
    for (int64_t x = 0; x < dst->dwWidth; ++x) d[x] = s[(x * xstep) >> 16];
  }
  auto scale = [](int32_t v, int64_t to, int64_t from) {
    return static_cast<int32_t>(v * to / from);
  };
  dst->rcMask = {scale(src->rcMask.left, dst->dwWidth, src->dwWidth),
                 scale(src->rcMask.top, dst->dwHeight, src->dwHeight),
                 scale(src->rcMask.right, dst->dwWidth, src->dwWidth),
                 scale(src->rcMask.bottom, dst->dwHeight, src->dwHeight)};
  return kQvslOk;
}

QvslResult qenvslr_MaskResize_Bilinear(const QvslMask* src, QvslMask* dst) {
  if (src == nullptr || dst == nullptr || dst->dwWidth <= 0 || dst->dwHeight <= 0 ||
      src->dwWidth <= 0 || src->dwHeight <= 0) {
    return kQvslBadParam;
  }
  const int64_t xstep = (src->dwWidth << 8) / dst->dwWidth;
  const int64_t ystep = (src->dwHeight << 8) / dst->dwHeight;
  // Every pixel is computed: a neighbour beyond the last row or column is that row or column, so
  // the right and bottom bands follow the source instead of staying 0.
  for (int64_t j = 0; j < dst->dwHeight; ++j) {
    const int64_t py = j * ystep, sy = py >> 8, fy = py - 256 * sy;
    const uint8_t* r0 = maskRow(*src, sy);
    const uint8_t* r1 = maskRow(*src, std::min(sy + 1, src->dwHeight - 1));
    uint8_t* d = maskRow(*dst, j);
    for (int64_t i = 0; i < dst->dwWidth; ++i) {
      const int64_t px = i * xstep, sx = px >> 8, fx = px - 256 * sx;
      const int64_t sx1 = std::min(sx + 1, src->dwWidth - 1);
      d[i] = static_cast<uint8_t>((r0[sx] * (256 - fx) * (256 - fy) + r0[sx1] * fx * (256 - fy) +
                                   r1[sx] * (256 - fx) * fy + r1[sx1] * fx * fy) >>
                                  16);
    }
  }
  return kQvslOk;
}

QvslResult qenvslr_MaskResize_mcv(void* hMemMgr, const QvslMask* src, QvslMask* dst) {
  const auto length = static_cast<int32_t>(6 * dst->dwWidth);
  QVSL_REQUIRE_AS(length > 0, "(length) > 0");
  ManagedArray<uint16_t> scratch(hMemMgr, static_cast<size_t>(length));
  if (!scratch) return kQvslNoMemory;
  return ResizeBilinear_Gray(scratch.data(), 2 * length, src->pData, static_cast<int>(src->dwWidth),
                             static_cast<int>(src->dwHeight), static_cast<int>(src->lLine),
                             dst->pData, static_cast<int>(dst->dwWidth),
                             static_cast<int>(dst->dwHeight), static_cast<int>(dst->lLine));
}

namespace {

constexpr bool zoomFactor(int64_t f) { return f == 2 || f == 4 || f == 6 || f == 8; }

// The value at sub-position k (0 .. f - 1) between a and b. The sixths weigh 255 in all, not 256.
uint8_t interpolate(int a, int b, int64_t k, int64_t f) {
  if (k == 0) return static_cast<uint8_t>(a);
  switch (f) {
    case 2:
      return static_cast<uint8_t>((a + b + 1) >> 1);
    case 4:
      return static_cast<uint8_t>(((4 - k) * a + k * b + 2) >> 2);
    case 8:
      return static_cast<uint8_t>(((8 - k) * a + k * b + 4) >> 3);
    default:
      break;
  }
  static constexpr std::array<std::array<int, 2>, 6> kSixths = {
      {{256, 0}, {213, 42}, {170, 85}, {0, 0}, {85, 170}, {42, 213}}};
  if (k == 3) return static_cast<uint8_t>((a + b + 1) >> 1);
  return static_cast<uint8_t>((kSixths[k][0] * a + kSixths[k][1] * b + 128) >> 8);
}

// Result rows band.top .. band.bottom - 1 of src zoomed by f: rows first into tmp, then columns.
void zoomBand(const QvslMask& src, QvslMask& tmp, QvslMask& rlt, const QvslRect& band, int64_t f) {
  const int64_t sw = src.dwWidth, sh = src.dwHeight, width = rlt.dwWidth;
  const int64_t firstRow = band.top / f, lastRow = band.bottom / f;
  QVSL_REQUIRE(tmp.dwWidth == rlt.dwWidth && tmp.dwHeight >= lastRow - firstRow + 1);
  for (int64_t r = firstRow; r <= lastRow; ++r) {
    const uint8_t* s = maskRow(src, std::min(r, sh - 1));
    uint8_t* t = maskRow(tmp, r - firstRow);
    // A result narrower than f x (sw - 1) takes what fits of the interpolated row.
    const int64_t interpolated = std::min(f * (sw - 1), width);
    for (int64_t x = 0; x < interpolated; ++x) t[x] = interpolate(s[x / f], s[x / f + 1], x % f, f);
    std::fill(t + std::max<int64_t>(interpolated, 0), t + width, s[sw - 1]);
  }
  const int64_t y0 = f * firstRow, y1 = std::min(f * lastRow, f * (sh - 1));
  for (int64_t y = y0; y < y1; y += f) {
    const uint8_t* t0 = maskRow(tmp, (y - y0) / f);
    const uint8_t* t1 = maskRow(tmp, (y - y0) / f + 1);
    for (int64_t k = 0; k < f && y + k < band.bottom; ++k) {
      if (y + k < band.top) continue;
      uint8_t* d = maskRow(rlt, y + k);
      for (int64_t x = 0; x < width; ++x) d[x] = interpolate(t0[x], t1[x], k, f);
    }
  }
  const uint8_t* lastTmp = maskRow(tmp, tmp.dwHeight - 1);
  for (int64_t y = std::max(y0, y1); y < band.bottom; ++y) {
    std::copy(lastTmp, lastTmp + width, maskRow(rlt, y));
  }
}

// The zoom-ins of the four factors, each over the one body.
void MaskZoomIn_Int_Ex_x2(const QvslMask* src, QvslMask* tmp, QvslMask* rlt, const QvslRect* band) {
  zoomBand(*src, *tmp, *rlt, *band, 2);
}
void MaskZoomIn_Int_Ex_x4(const QvslMask* src, QvslMask* tmp, QvslMask* rlt, const QvslRect* band) {
  zoomBand(*src, *tmp, *rlt, *band, 4);
}
void MaskZoomIn_Int_Ex_x6(const QvslMask* src, QvslMask* tmp, QvslMask* rlt, const QvslRect* band) {
  zoomBand(*src, *tmp, *rlt, *band, 6);
}
void MaskZoomIn_Int_Ex_x8(const QvslMask* src, QvslMask* tmp, QvslMask* rlt, const QvslRect* band) {
  zoomBand(*src, *tmp, *rlt, *band, 8);
}

// The zoom-in of a factor that zoomFactor accepts.
void zoomIn(const QvslMask* src, QvslMask* tmp, QvslMask* rlt, const QvslRect* band, int64_t f) {
  switch (f) {
    case 2:
      return MaskZoomIn_Int_Ex_x2(src, tmp, rlt, band);
    case 4:
      return MaskZoomIn_Int_Ex_x4(src, tmp, rlt, band);
    case 6:
      return MaskZoomIn_Int_Ex_x6(src, tmp, rlt, band);
    default:
      return MaskZoomIn_Int_Ex_x8(src, tmp, rlt, band);
  }
}

}  // namespace

void MaskZoomIn_Int_Job(void* argument) {
  auto* job = static_cast<QvslZoomJob*>(argument);
  zoomIn(job->pmskSrc, job->pmskTmp, job->pmskRlt, job->prcBig, job->lFactor);
}

QvslResult MaskZoomIn_Int_Parall(void* hMemMgr, QvslThreadPool* pool, const QvslMask* src,
                                 QvslMask* rlt, int64_t f) {
  if (src == nullptr || rlt == nullptr || src->dwWidth > rlt->dwWidth ||
      src->dwHeight > rlt->dwHeight) {
    return kQvslBadParam;
  }
  // Other factors are not a zoom-in: the bilinear resize serves them rather than leaving the
  // result unwritten.
  if (!zoomFactor(f)) return qenvslr_MaskResize_mcv(hMemMgr, src, rlt);
  const int64_t height = rlt->dwHeight;
  if (pool == nullptr || height < 64) {
    QvslMask tmp{};
    ZEPHYL_TRY(qenvslr_MaskCreate(hMemMgr, &tmp, rlt->dwWidth, height / f + 1));
    const QvslRect whole{0, 0, static_cast<int32_t>(rlt->dwWidth), static_cast<int32_t>(height)};
    zoomIn(src, &tmp, rlt, &whole, f);
    qenvslr_MaskFree(hMemMgr, &tmp);
    return kQvslOk;
  }
  const int64_t n = GetCoresNum();
  QVSL_REQUIRE_AS(n > 0, "(lCoresNum) > 0");
  std::array<QvslMask, kQvslWorkers> temps{};
  std::array<QvslRect, kQvslWorkers> bands{};
  std::array<QvslZoomJob, kQvslWorkers> jobs{};
  std::array<void*, kQvslWorkers> arguments{};
  const int64_t band = 2 * f * ((height / n) / (2 * f));
  QvslResult result = kQvslOk;
  for (int64_t i = 0; i < n && result == kQvslOk; ++i) {
    const int64_t top = i * band, bottom = i + 1 < n ? (i + 1) * band : height;
    bands[i] = {0, static_cast<int32_t>(top), static_cast<int32_t>(rlt->dwWidth),
                static_cast<int32_t>(bottom)};
    result = qenvslr_MaskCreate(hMemMgr, &temps[i], rlt->dwWidth, (bottom - top) / f + 1);
    jobs[i] = {src, &temps[i], rlt, &bands[i], f};
    arguments[i] = &jobs[i];
  }
  if (result == kQvslOk) Threads_Run(pool, MaskZoomIn_Int_Job, arguments.data(), n);
  for (QvslMask& t : temps) qenvslr_MaskFree(hMemMgr, &t);
  return result;
}

QvslResult qenvslr_MaskResize(void* hMemMgr, QvslThreadPool* pool, const QvslMask* src,
                              QvslMask* dst, int mode) {
  if (src == nullptr || dst == nullptr || src->dwWidth <= 0 || src->dwHeight <= 0 ||
      dst->dwWidth <= 0 || dst->dwHeight <= 0) {
    return kQvslBadParam;
  }
  if (src == dst || src->pData == dst->pData) return kQvslOk;
  if (src->dwWidth == dst->dwWidth && src->dwHeight == dst->dwHeight)
    return qenvslr_MaskCpy(src, dst);
  if (mode == kMaskResizeBilinear) return qenvslr_MaskResize_mcv(hMemMgr, src, dst);
  if (mode != kMaskResizeZoom) {
    qenvslr_GrayResize(src->pData, src->lLine, src->dwWidth, src->dwHeight, dst->pData, dst->lLine,
                       dst->dwWidth, dst->dwHeight, kGrayNearest);
    return kQvslOk;
  }
  const int64_t sw = src->dwWidth, sh = src->dwHeight, dw = dst->dwWidth, dh = dst->dwHeight;
  if (sw <= dw && sh <= dh) {
    const int64_t f = dw / sw, g = dh / sh;
    if (f != g || f <= dw - f * sw) return qenvslr_MaskResize_mcv(hMemMgr, src, dst);
    if ((f & (f - 1)) == 0) {
      if (f > 64) return qenvslr_MaskResize_mcv(hMemMgr, src, dst);
      if (f >= 16) {
        QvslMask tmp{};
        ZEPHYL_TRY(qenvslr_MaskCreate(hMemMgr, &tmp, sw * (f / 8), sh * (f / 8)));
        QvslResult result = MaskZoomIn_Int_Parall(hMemMgr, pool, src, &tmp, f / 8);
        if (result == kQvslOk) {
          result = MaskZoomIn_Int_Parall(hMemMgr, pool, &tmp, dst, dw / tmp.dwWidth);
        }
        qenvslr_MaskFree(hMemMgr, &tmp);
        return result;
      }
      return MaskZoomIn_Int_Parall(hMemMgr, pool, src, dst, f);  // f = 1 goes to the bilinear
    }
    if (f == 6) return MaskZoomIn_Int_Parall(hMemMgr, pool, src, dst, 6);
    return qenvslr_MaskResize_mcv(hMemMgr, src, dst);
  }
  if (sw > dw && sh > dh) {
    const int64_t k = sw / dw, l = sh / dh;
    if (k != l || k <= sw - k * dw) return qenvslr_MaskResize_mcv(hMemMgr, src, dst);
    for (int64_t y = 0; y < dh; ++y) {
      const uint8_t* s = maskRow(*src, k * y);
      uint8_t* d = maskRow(*dst, y);
      for (int64_t x = 0; x < dw; ++x) d[x] = s[k * x];
    }
    return kQvslOk;
  }
  return qenvslr_MaskResize_mcv(hMemMgr, src, dst);
}

}  // namespace zephyl
