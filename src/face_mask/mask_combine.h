// Pixel-wise combination of masks, reshaping of their values, maximum and minimum filters, and the
// two labellings of the mask library (4-connected with a component table, 8-connected with region
// records).
#pragma once

#include <cstdint>

#include "face_mask/mask_fill.h"

namespace zephyl {

void qenvslr_MaskUnion(QvslMask* m1, QvslMask* m2, QvslMask* dst);
void qenvslr_MaskIntersect(QvslMask* m1, QvslMask* m2, QvslMask* dst);
// dst = a - b, floored at 0, inside a's region where b is set. -2 when the sizes differ.
QvslResult qenvslr_MaskSubtract(const QvslMask* a, const QvslMask* b, QvslMask* dst);

QvslResult qenvslr_MaskMax(const QvslMask* m1, const QvslMask* m2, QvslMask* dst);
QvslResult qenvslr_MaskMaxScaled(const QvslMask* m1, const QvslMask* m2, QvslMask* dst,
                                 int64_t pct);
QvslResult qenvslr_MaskSubScaled(const QvslMask* m1, const QvslMask* m2, QvslMask* dst,
                                 int64_t pct);
QvslResult qenvslr_MaskFloor(QvslMask* m, int64_t v);
QvslResult qenvslr_MaskScale(QvslMask* m, int64_t pct);
QvslResult qenvslr_MaskCurve(QvslMask* m);

// Square windows of side 2 (size / 2) + 1 at every pixel whose window lies inside the mask; the
// other pixels keep the source's values. -2 when the sizes differ, -201 without memory.
QvslResult qenvslr_MaskMaxFilter(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t size);
QvslResult qenvslr_MaskMinFilter(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t size);
// Crosses of arm r; the minimum leaves 0 where the cross does not fit.
QvslResult qenvslr_MaskMaxCross(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t r);
QvslResult qenvslr_MaskMinCross(void* hMemMgr, QvslMask* src, QvslMask* dst, int64_t r);

// One provisional component: its size (saturating) and its root index, with kBorderFlag when it
// touches the first or last row or column; a negative link is the complement of the root's.
struct QvslLabelItem {
  uint16_t wCount;
  int16_t sLink;
};
static_assert(sizeof(QvslLabelItem) == 4);
inline constexpr int16_t kBorderFlag = 0x4000;
inline constexpr int16_t kRootBits = 0x3FFF;

// 4-connected labelling of the matching pixels into `labels` (width i16 a row, 0 elsewhere).
void qenvslr_MaskColor(const uint8_t* data, int64_t width, int64_t height, int64_t line,
                       QvslMatchFn match, int64_t ref, int16_t* labels, QvslLabelItem* items,
                       int64_t capacity);

struct QvslRegion {
  int32_t left, top, right, bottom;  // inclusive, mask coordinates
  int64_t area;
};

// 8-connected labelling of the pixels of m's region that differ from background. `labels` is a
// packed plane of the region's size, cleared by the caller. Returns the number of regions (their
// records in *regions, released with MMemFree), -1 when the labels fill the table.
int64_t ConnectLable(void* hMemMgr, const QvslMask* m, uint8_t background, int32_t* labels,
                     QvslRegion** regions);

}  // namespace zephyl
