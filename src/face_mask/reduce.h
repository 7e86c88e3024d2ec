// Shrinking images by integer factors for the skin-colour path: any source into interleaved Y, U,
// V (or packed 4:2:2 into a smaller packed 4:2:2), and the luma alone into a bare plane.
#pragma once

#include <cstdint>

#include "face_mask/image.h"

namespace zephyl {

// The result record is created by the caller, of at most (source / factor) on each side. Planar
// sources are read in plane form.
void qenvslr_ReduceImage(const QvslImage* src, QvslImage* rlt, int64_t reduceW, int64_t reduceH);

// The luma at the nearest source position of each destination pixel; -101 for a source without
// a luma path.
QvslResult qenvslr_ReduceImg2YCh(const QvslImage* src, uint8_t* dst, int64_t dstLine,
                                 int64_t reduceW, int64_t reduceH);

}  // namespace zephyl
