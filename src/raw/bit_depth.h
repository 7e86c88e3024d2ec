// Rescaling 16-bit samples from one number of significant bits to another.
#pragma once

#include <cstdint>

namespace zephyl {

// Rounds half up and clips to the new range; dst may be src, and `step` (bytes) serves both. With
// equal depths nothing is written, not even a copy.
void CovertRawToCertainBit(const uint8_t* src, uint8_t* dst, int width, int height, int step,
                           int fromBits, int toBits);

}  // namespace zephyl
