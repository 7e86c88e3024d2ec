// The image utilities' fixed-point resizers. They run on the calling thread, in scratch memory of
// the caller's whose size is given in bytes for each destination column.
//
// Weights have 8 bits and results are truncated. Chroma is never interpolated, and both planes of a
// two-plane image are addressed with the pitch of plane 0.
#pragma once

#include "imgcore/ovra_image.h"

namespace zephyl {

inline constexpr int kResizeGrayScratch = 10;
inline constexpr int kResizeYuvScratch = 18;
inline constexpr int kResizeBgrScratch = 22;

// Pixel centres map onto pixel centres.
Status ResizeBilinear_Gray(uint16_t* scratch, int scratchSize, const uint8_t* src, int srcWidth,
                           int srcHeight, int srcPitch, uint8_t* dst, int dstWidth, int dstHeight,
                           int dstPitch);

// One function under two names; the destination's width must be even.
Status ResizeBilinear_YUV420LP(void* scratch, int scratchSize, const OvraImage* src,
                               OvraImage* dst);
Status ResizeBilinear_YUV420VUVU(void* scratch, int scratchSize, const OvraImage* src,
                                 OvraImage* dst);

// The first pixel maps onto the first and the last to just short of the last, so equal sizes are
// not a copy. The source's sides are at least 2.
Status ResizeBilinear_BGR(uint16_t* scratch, int scratchSize, const uint8_t* src, int srcWidth,
                          int srcHeight, int srcPitch, uint8_t* dst, int dstWidth, int dstHeight,
                          int dstPitch);

inline constexpr int kResizeBilinear = 0;
inline constexpr int kResizeNearest = 2;  // every other mode is bilinear

// Destination rows [firstRow, endRow) of a GRAY, YUV420_VUVU or YUV420_LP16 image; bands of the
// latter two start on even rows. With null scratch it allocates its own.
Status ResizeImage(void* scratch, int scratchSize, const OvraImage* src, OvraImage* dst, int mode,
                   int firstRow, int endRow);

// ResizeImage's kernels, with the scratch that each needs.
using ResizeRowsKernel = Status(void* scratch, int scratchSize, const OvraImage* src,
                                OvraImage* dst, int firstRow, int endRow);
ResizeRowsKernel ResizeNearestRows_Gray;         // 10
ResizeRowsKernel ResizeBilinearRows_Gray;        // 10
ResizeRowsKernel ResizeNearestRows_YUV420VUVU;   // 12
ResizeRowsKernel ResizeBilinearRows_YUV420VUVU;  // 18
ResizeRowsKernel ResizeNearestRows_YUV420LP16;   // 12
ResizeRowsKernel ResizeBilinearRows_YUV420LP16;  // 16

// Shrinking by box means. Boxes start at source row and column 1, and an empty one gives 0.
// kOutOfMemory when the tables cannot be allocated.
// YUV420_VUVU only; both sides must shrink.
Status ResizeArea_YUV420(const OvraImage* src, OvraImage* dst);
// The width must not grow.
Status ResizeArea_BGR(const OvraImage* src, OvraImage* dst);

}  // namespace zephyl
