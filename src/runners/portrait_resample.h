// The portrait segmenter's own resampler for interleaved 8-bit images of any channel count. It
// averages areas where the image shrinks on both axes and interpolates between two taps where it
// grows, and converts to bytes by truncation.
#pragma once

#include <cstdint>

namespace zephyl {

// Sizes are positive; `taps` is 2. The images must not overlap. Its tables come from the heap.
void QsegResize(const uint8_t* src, int srcStride, int srcW, int srcH, uint8_t* dst, int dstStride,
                int dstW, int dstH, int channels, int taps);

}  // namespace zephyl
