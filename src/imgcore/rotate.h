// Turning one plane clockwise by 90, 180 or 270 degrees into a separate one. Any other angle, or a
// null plane, leaves the destination alone. Widths and pitches are in bytes.
#pragma once

#include <cstdint>

namespace zephyl {

void RotatePlane_U8(int angle, const uint8_t* src, int srcPitch, int width, int height,
                    uint8_t* dst, int dstPitch, int dstWidth, int dstHeight);

// For interleaved chroma: each pair of bytes moves as one.
void RotatePlane_U8x2(int angle, const uint8_t* src, int srcPitch, int width, int height,
                      uint8_t* dst, int dstPitch, int dstWidth, int dstHeight);

}  // namespace zephyl
