// Drawing into masks and filling connected areas of them. Coordinates are the mask's own; the
// fills work inside its region `rcMask` and report the bounding box of what they filled there.
#pragma once

#include <cstdint>

#include "face_mask/mask.h"

namespace zephyl {

// Non-zero when a pixel matches the reference; null means equality.
using QvslMatchFn = int64_t (*)(int64_t pixel, int64_t reference);
// The new value of a pixel (low 8 bits); null means the given value.
using QvslPixelFn = int64_t (*)(int64_t pixel, int64_t value);

// Both end points included; a single point draws nothing.
void MaskDrawLine(uint8_t* base, int64_t line, int64_t xa, int64_t ya, int64_t xb, int64_t yb,
                  QvslPixelFn fn, int64_t value);
QvslResult qenvslr_MaskDrawCircle(QvslMask* m, const int32_t centre[2], uint64_t r, uint8_t value);

// points: the two ends of one axis and one end of the other (P0, P1, P2 as x, y pairs).
QvslResult qenvslr_MaskDrawEllipse(QvslMask* m, const int32_t points[6], uint8_t value);
// Fills the polygon's inside (crossings rule) and sets rcMask to the box that was worked in.
QvslResult qenvslr_MaskFillPolygon(void* hMemMgr, QvslMask* m, const int32_t* points, int32_t count,
                                   uint8_t value);
// Draws a closed staircase outline around the matching pixels of the region.
void qenvslr_MaskDrawHull(QvslMask* m, QvslMatchFn match, int64_t ref, QvslPixelFn fn,
                          int64_t value);

int64_t qenvslr_MaskReplace(QvslMask* m, QvslMatchFn match, int64_t ref, QvslPixelFn fn,
                            int64_t value);
void qenvslr_MaskReplaceInRect(QvslMask* m, int64_t from, uint8_t to);

// The 4-connected area of matching pixels around the seed, recoloured; the number of pixels
// changed. 0 for a seed outside the region; -201 when the work memory cannot be had.
int64_t qenvslr_MaskFillBySeed(void* hMemMgr, QvslMask* m, int64_t sx, int64_t sy,
                               QvslMatchFn match, int64_t ref, QvslPixelFn fn, int64_t value);

// The 4-connected area of pixels equal to ref around the seed, set to value, with the caller's
// stack of `capacity` entries (three a span). The number of pixels filled; -2 for an empty
// region or a seed outside it; -201 when the stack ran out and the area is only partly filled.
int64_t qenvslr_MaskFloodFill(QvslMask* m, int64_t sx, int64_t sy, int64_t ref, uint8_t value,
                              int64_t* stack, int64_t capacity);

// First index with a byte >= threshold (n when none) in the low 16 bits, one past the last such
// index (0 when none) in the high 16 bits.
uint32_t RowValidRange(const uint8_t* row, int64_t n, int64_t threshold);

}  // namespace zephyl
