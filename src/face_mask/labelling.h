// Connected components of a binary mask (8-connected), their boxes, areas and centroids: what the
// face extraction uses to keep only the large blobs of the network's mask.
#pragma once

#include <cstdint>

#include "face_mask/mask.h"

namespace zephyl {

struct QvslLabelImg {
  int32_t width;
  int32_t height;
  int32_t imgLine;  // labels a row: width rounded up to a multiple of 4
  int32_t* pi32Label;
};

struct QvslComponent {
  int32_t lLabel;                    // 1 .. n
  int32_t left, top, right, bottom;  // inclusive
  int32_t lArea;
  int32_t lCenterX, lCenterY;  // truncated
};
static_assert(sizeof(QvslComponent) == 32);

QvslResult qenvslr_Create_Labimg(void* hMemMgr, QvslLabelImg* img, int32_t width, int32_t height);
void qenvslr_Release_Labimg(void* hMemMgr, QvslLabelImg* img);

// Row 0, column 0, the last row and the last column never belong to a component. *comps must be
// null on entry; the caller releases it with MMemFree. Clear *count first: a table that overflows
// gives no components and leaves it as it was.
QvslResult qenvslr_GetConnective_label(void* hMemMgr, const QvslMask* mask, QvslLabelImg* labels,
                                       QvslComponent** comps, int32_t* count);

// Clears every component of `mask` whose area is not above half the largest one's. With fewer
// than two components the mask stays as it is.
QvslResult KeepLargeComponents(void* hMemMgr, QvslMask* mask);

}  // namespace zephyl
