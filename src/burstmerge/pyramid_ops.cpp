// The pyramid reduction and the 8-bit box mean of the tone mapping.
#include <algorithm>
#include <vector>

#include "burstmerge/tone_mapping.h"

namespace zephyl {

// Holds two independent filters that share no state. HelvarPyramidReduce halves a 16-bit plane
// into a separate destination of (w + 1) / 2 by (h + 1) / 2 samples, with weights that shrink at
// the borders. HelvarBoxMean8u averages an 8-bit plane in place, with a window cost that does not
// depend on the radius.
void HelvarPyramidReduce(const int16_t* src, int srcPitch, int w, int h, int16_t* dst,
                         int dstPitch) {
  // The taps of destination index q along a side of n: 1 2 1 around 2q, or 1 1 at an end. A side
  // of 1 has just its one sample.
  const auto taps = [](int q, int n, int index[3], int weight[3]) {
    if (n == 1) {
      index[0] = index[1] = index[2] = 0;
      // A weight of 2 matches the sum of the 1 1 ends, so the total of both axes is always 4, 8 or
      // 16 and can be divided by a shift.
      weight[0] = 2, weight[1] = 0, weight[2] = 0;
      return;
    }
    const int c = 2 * q;
    if (q == 0) {
      index[0] = 0, index[1] = 1, index[2] = 1;
      weight[0] = 1, weight[1] = 1, weight[2] = 0;
    } else if (c + 1 >= n) {
      index[0] = n - 2, index[1] = n - 1, index[2] = n - 1;
      weight[0] = 1, weight[1] = 1, weight[2] = 0;
    } else {
      index[0] = c - 1, index[1] = c, index[2] = c + 1;
      weight[0] = 1, weight[1] = 2, weight[2] = 1;
    }
  };
  const int dw = (w + 1) / 2;
  const int dh = (h + 1) / 2;
  for (int i = 0; i < dh; ++i) {
    int ri[3], rw[3];
    taps(i, h, ri, rw);
    for (int j = 0; j < dw; ++j) {
      int ci[3], cw[3];
      taps(j, w, ci, cw);
      int32_t sum = 0;
      int total = 0;
      for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
          const int weight = rw[a] * cw[b];
          sum += weight * src[static_cast<ptrdiff_t>(ri[a]) * srcPitch + ci[b]];
          total += weight;
        }
      }
      const int shift = total == 16 ? 4 : total == 8 ? 3 : 2;
      dst[static_cast<ptrdiff_t>(i) * dstPitch + j] =
          static_cast<int16_t>((sum + total / 2) >> shift);
    }
  }
}

// Sums an edge-extended copy into an integral image before any sample is overwritten, which is
// what makes working in place possible.
Status HelvarBoxMean8u(void* /*memory*/, uint8_t* plane, int w, int h, int pitch, int r,
                       int /*mode*/) {
  if (w < 1 || h < 1 || r < 0) return kBadArgument;
  const int d = 2 * r + 1;
  const int ew = w + 2 * r;
  const int eh = h + 2 * r;
  std::vector<uint32_t> integral;
  try {
    // The extra zero row and column let windows at the top and left use the same four-corner
    // formula.
    integral.assign(static_cast<size_t>(ew + 1) * (eh + 1), 0);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const auto I = [&](int y, int x) -> uint32_t& {
    return integral[static_cast<size_t>(y) * (ew + 1) + x];
  };
  for (int y = 0; y < eh; ++y) {
    const uint8_t* row = plane + static_cast<ptrdiff_t>(std::clamp(y - r, 0, h - 1)) * pitch;
    uint32_t running = 0;
    for (int x = 0; x < ew; ++x) {
      running += row[std::clamp(x - r, 0, w - 1)];
      I(y + 1, x + 1) = I(y, x + 1) + running;
    }
  }
  const int64_t area = int64_t{d} * d;
  // The rounded value of 65536 / area: a radius of 1 has area 9 and gives 7282. Rounding up can
  // lift a bright mean past 255, hence the cap below.
  const int64_t recip = (area + 131072) / (2 * area);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    for (int x = 0; x < w; ++x) {
      // The window centred on y covers extended rows y to y + 2r, so the offset r cancels out of
      // the indices.
      const int64_t s = int64_t{I(y + d, x + d)} - I(y, x + d) - I(y + d, x) + I(y, x);
      row[x] = static_cast<uint8_t>(std::min<int64_t>((s * recip + 32768) >> 16, 255));
    }
  }
  return kOk;
}

}  // namespace zephyl
