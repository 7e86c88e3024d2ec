// Box means and guided filters of the face mask's filter library. Pixels beyond a plane's edge
// read as the nearest edge pixel. Integer arithmetic but for one float division a pixel in the
// guided filters, whose slope is Q8.
#pragma once

#include <cstdint>

#include "face_mask/image.h"

namespace zephyl {

// Window of side 2r + 1. src and dst may be one buffer; both rows are `line` bytes apart. The
// first row divides exactly, the others by a Q20 reciprocal, which never rounds up.
QvslResult qenvslr_MeanFilter_8u(void* hMemMgr, const uint8_t* src, int32_t line, int32_t width,
                                 int32_t height, uint8_t* dst, int32_t r);
// Packed planes; every output divides exactly, truncating toward zero.
QvslResult MeanFilter_32I(void* hMemMgr, const int32_t* src, int32_t width, int32_t height,
                          int32_t* dst, int32_t r);

// q = guided filter of p with guide I; eps must be positive.
QvslResult qenvslr_GuidFilter_1C(void* hMemMgr, const uint8_t* I, const uint8_t* p, uint8_t* q,
                                 int64_t line, int64_t width, int64_t height, int32_t r, float eps);
// The same with its statistics on a grid s times coarser; gray records only.
QvslResult qenvslr_FastGuidedFilter_1C(void* hMemMgr, const QvslImage* I, const QvslImage* p,
                                       QvslImage* q, int32_t r, int32_t s, float eps);

}  // namespace zephyl
