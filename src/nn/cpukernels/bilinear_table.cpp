/*
 * Fills the taps of one axis with the floor of each source coordinate and the fraction above it.
 */
#include <algorithm>
#include <cmath>

#include "nn/cpukernels/bilinear.h"

namespace zephyl::nn {

void mf_QenN_ResizeBilinear_BuildTable(int32_t length, int32_t count,
                                       QenN_BilinearTap<int32_t>* table, int32_t shift,
                                       float scale) {
  const auto unit = static_cast<float>(1 << shift);
  for (int32_t d = 0; d < count; ++d) {
    const float f = std::fmaf(static_cast<float>(d) + 0.5F, scale, -0.5F);
    auto i = static_cast<int32_t>(f);
    // The cast truncates toward zero, so negatives go one lower: -0.25 gives -1 with fraction
    // 0.75, and both indices become 0.
    if (f < 0.0F) i -= 1;
    const float fraction = f - static_cast<float>(i);
    table[d] = {static_cast<uint32_t>(std::max(i, 0)),
                static_cast<uint32_t>(std::min(i + 1, length - 1)),
                static_cast<int32_t>(fraction * unit)};
  }
}

}  // namespace zephyl::nn
