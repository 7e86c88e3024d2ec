// The face mask's mask record and its geometry: lifecycle, copies, views, rectangles, bounding
// rectangles and every resampling of masks (nearest, two bilinear resizes, the dispatcher and the
// integer zoom-in, banded over the module's worker threads when a pool is given).
#pragma once

#include <cstdint>

#include "face_mask/image.h"

namespace zephyl {

struct QvslThreadPool;

// Right and bottom exclusive.
struct QvslRect {
  int32_t left, top, right, bottom;
};

struct QvslMask {
  uint8_t* pData;  // null when empty
  int64_t lLine;
  int64_t dwWidth;
  int64_t dwHeight;
  QvslRect rcMask;  // the region that region operations work in
};

// One band of a zoom-in.
struct QvslZoomJob {
  const QvslMask* pmskSrc;
  QvslMask* pmskTmp;
  QvslMask* pmskRlt;
  const QvslRect* prcBig;  // rows top .. bottom - 1 of the result
  int64_t lFactor;         // 2, 4, 6 or 8
};

inline uint8_t* maskRow(const QvslMask& m, int64_t y) { return m.pData + y * m.lLine; }

QvslResult qenvslr_MaskCreate(void* hMemMgr, QvslMask* m, int64_t width, int64_t height);
void qenvslr_MaskFree(void* hMemMgr, QvslMask* m);
void qenvslr_MaskSet(QvslMask* m, uint8_t value);
QvslResult qenvslr_MaskCpy(const QvslMask* src, QvslMask* dst);
QvslResult qenvslr_MaskCpyEx(const QvslMask* src, int64_t sx, int64_t sy, QvslMask* dst, int64_t dx,
                             int64_t dy, int64_t w, int64_t h);
QvslMask qenvslr_MaskView(const QvslMask* m, int32_t left, int32_t top, int32_t right,
                          int32_t bottom);
QvslMask qenvslr_ImgToMask(const QvslImage* img);
void qenvslr_MaskToImg(const QvslMask* m, QvslImage* img);

QvslRect qenvslr_RectUnion(const QvslRect* a, const QvslRect* b);
QvslRect qenvslr_RectIntersect(const QvslRect* a, const QvslRect* b);
void qenvslr_RectClamp(QvslRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom);

QvslRect qenvslr_MaskValidRect(const QvslMask* m, uint8_t background);
void qenvslr_MaskBoundRect(QvslMask* m);

QvslResult qenvslr_MaskResize_NN(const QvslMask* src, QvslMask* dst);
QvslResult qenvslr_MaskResize_Bilinear(const QvslMask* src, QvslMask* dst);
QvslResult qenvslr_MaskResize_mcv(void* hMemMgr, const QvslMask* src, QvslMask* dst);

inline constexpr int kMaskResizeGray = 0;
inline constexpr int kMaskResizeBilinear = 1;
inline constexpr int kMaskResizeZoom = 2;
QvslResult qenvslr_MaskResize(void* hMemMgr, QvslThreadPool* pool, const QvslMask* src,
                              QvslMask* dst, int mode);

// Zooms src into rlt by the integer factor f, in bands on the pool when there is one.
QvslResult MaskZoomIn_Int_Parall(void* hMemMgr, QvslThreadPool* pool, const QvslMask* src,
                                 QvslMask* rlt, int64_t f);
// One band of it; the job runner's entry.
void MaskZoomIn_Int_Job(void* job);

}  // namespace zephyl
