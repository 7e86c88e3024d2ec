/*
 * Scales an interleaved 8-bit image by a route that QsegResize picks from the two scale factors.
 * Whole-number shrinking takes block means, with a shortcut for 2 x 2, other shrinking takes
 * weighted area means, and growth on either axis takes two-tap interpolation. The area route sums
 * weighted rows in float, while the linear route works in fixed point with 11 fractional bits per
 * axis.
 */
#include "runners/portrait_resample.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zephyl {
namespace {

struct Image {
  const uint8_t* data;
  int stride, width, height;
  const uint8_t* row(int y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
};

struct Target {
  uint8_t* data;
  int stride, width, height;
  uint8_t* row(int y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
};

uint8_t truncatedByte(float value) {
  return static_cast<uint8_t>(std::min(std::max(value, 0.0F), 255.0F));
}

// Integral shrink factors: each destination pixel is the mean of its kx x ky block.
void QsegResize_AreaFast2x2(const Image& s, const Target& d, int channels) {
  for (int y = 0; y < d.height; ++y) {
    const uint8_t* a = s.row(2 * y);
    const uint8_t* b = s.row(2 * y + 1);
    uint8_t* out = d.row(y);
    for (int x = 0; x < d.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const int i = 2 * x * channels + c;
        // Adding 2 before the shift rounds to the nearest value: a sum of 6 gives 2, where the
        // float mean of the general block loop would truncate 1.5 to 1.
        out[x * channels + c] =
            static_cast<uint8_t>((a[i] + a[i + channels] + b[i] + b[i + channels] + 2) >> 2);
      }
    }
  }
}

void QsegResize_AreaFast(const Image& s, const Target& d, int channels, int kx, int ky) {
  if (kx == 2 && ky == 2 && (channels == 1 || channels == 3 || channels == 4)) {
    QsegResize_AreaFast2x2(s, d, channels);
    return;
  }
  const float scale = 1.0F / static_cast<float>(kx * ky);
  for (int y = 0; y < d.height; ++y) {
    uint8_t* out = d.row(y);
    for (int x = 0; x < d.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        for (int j = 0; j < ky; ++j) {
          const uint8_t* row = s.row(ky * y + j) + static_cast<ptrdiff_t>(kx) * x * channels + c;
          for (int i = 0; i < kx; ++i) sum += row[i * channels];
        }
        out[x * channels + c] = truncatedByte(static_cast<float>(sum) * scale);
      }
    }
  }
}

struct AreaEntry {
  int source, destination;
  float weight;
};

// The decimation table of one axis: which source positions, with which weights, make each
// destination position.
std::vector<AreaEntry> QsegResize_AreaTable(int length, int destinationLength, int step,
                                            double scale) {
  std::vector<AreaEntry> table;
  table.reserve(2 * static_cast<size_t>(length));
  // Shrinking 5 to 2 gives a scale of 2.5. Destination 0 takes sources 0 and 1 at 0.4 and source 2
  // at 0.2; destination 1 takes source 2 at 0.2 and sources 3 and 4 at 0.4. Each set sums to 1,
  // and the source on the border appears twice.
  for (int d = 0; d < destinationLength; ++d) {
    const double f1 = d * scale;
    const double f2 = f1 + scale;
    const double cell = std::min(scale, length - f1);
    int s1 = static_cast<int>(std::ceil(f1));
    // In the last cell floor(f2) can reach `length`, so it is held to the last source pixel; s1 is
    // then held to s2 so that rounding cannot carry it past the end.
    const int s2 = std::min(static_cast<int>(std::floor(f2)), length - 1);
    s1 = std::min(s1, s2);
    if (s1 - f1 > 1e-3) {
      table.push_back({(s1 - 1) * step, d * step, static_cast<float>((s1 - f1) / cell)});
    }
    for (int s = s1; s < s2; ++s)
      table.push_back({s * step, d * step, static_cast<float>(1.0 / cell)});
    if (f2 - s2 > 1e-3) {
      table.push_back(
          {s2 * step, d * step, static_cast<float>(std::min({f2 - s2, 1.0, cell}) / cell)});
    }
  }
  return table;
}

void QsegResize_AreaGeneral(const Image& s, const Target& d, int channels, double scaleX,
                            double scaleY) {
  const std::vector<AreaEntry> xs = QsegResize_AreaTable(s.width, d.width, channels, scaleX);
  const std::vector<AreaEntry> ys = QsegResize_AreaTable(s.height, d.height, 1, scaleY);
  const size_t rowLength = static_cast<size_t>(d.width) * channels;
  std::vector<float> buffer(rowLength);
  std::vector<float> sum(rowLength, 0.0F);
  const auto writeRow = [&](int y) {
    uint8_t* out = d.row(y);
    for (size_t i = 0; i < rowLength; ++i) out[i] = truncatedByte(sum[i]);
  };
  int previous = -1;
  for (const AreaEntry& y : ys) {
    std::fill(buffer.begin(), buffer.end(), 0.0F);
    const uint8_t* row = s.row(y.source);
    for (const AreaEntry& x : xs) {
      for (int c = 0; c < channels; ++c) {
        const float product = static_cast<float>(row[x.source + c]) * x.weight;
        buffer[x.destination + c] = buffer[x.destination + c] + product;
      }
    }
    // Entries come sorted by destination, so a new destination means that the previous row is
    // complete: it is written, and the sum restarts by assignment. The last row has no successor
    // and is written after the loop.
    if (previous < 0 || y.destination == previous) {
      for (size_t i = 0; i < rowLength; ++i) {
        const float product = y.weight * buffer[i];
        sum[i] = sum[i] + product;
      }
    } else {
      writeRow(previous);
      for (size_t i = 0; i < rowLength; ++i) sum[i] = y.weight * buffer[i];
    }
    previous = y.destination;
  }
  if (previous >= 0) writeRow(previous);
}

// Coefficients with 11 fractional bits, truncated, so that a pair may sum to 2047.
int16_t fixedCoefficient(float value) {
  // 0.3 becomes 614 and 0.7 becomes 1433, which together fall one short of 2048.
  return static_cast<int16_t>(std::min(std::max(value * 2048.0F, -32768.0F), 32767.0F));
}

struct Tap {
  int source;
  int16_t a0, a1;
};

// The share of a destination pixel that lies past the far edge of its source pixel, which is the
// weight of the next source pixel. Growing 2 to 3 gives an inverse of 1.5: pixel 1 gets 2 - 1.5 =
// 0.5, while pixels 0 and 2 get 0.
float fraction(int index, int source, double inverse) {
  float f = static_cast<float>((index + 1) - (source + 1) * inverse);
  return f <= 0 ? 0.0F : f - std::floor(f);
}

void QsegResize_HLinear(const uint8_t* row, const std::vector<Tap>& columns, int twoTap,
                        int channels, int32_t* out) {
  for (size_t x = 0; x < columns.size(); ++x) {
    const Tap& tap = columns[x];
    for (int c = 0; c < channels; ++c) {
      const int i = tap.source * channels + c;
      // From twoTap on, the right neighbour would lie outside the row, so the single pixel is
      // multiplied by 2048 to stay on the scale of the two-tap sums.
      out[x * channels + c] = static_cast<int>(x) < twoTap
                                  ? row[i] * tap.a0 + row[i + channels] * tap.a1
                                  : row[i] * 2048;
    }
  }
}

void QsegResize_VLinear(const int32_t* r0, const int32_t* r1, int16_t b0, int16_t b1, size_t length,
                        uint8_t* out) {
  for (size_t i = 0; i < length; ++i) {
    // The two passes add 11 fractional bits each, and the shifts by 4, 16 and 2 remove all 22. For
    // two rows of value 100 at half weight, 204800 >> 4 is 12800, 12800 * 1024 >> 16 is 200, and
    // (200 + 200 + 2) >> 2 is 100.
    const uint32_t upper = (static_cast<uint32_t>(r0[i] >> 4) * static_cast<uint16_t>(b0)) >> 16;
    const uint32_t lower = (static_cast<uint32_t>(r1[i] >> 4) * static_cast<uint16_t>(b1)) >> 16;
    out[i] = static_cast<uint8_t>((upper + lower + 2) >> 2);
  }
}

void QsegResize_LinearRows(const Image& s, const Target& d, int channels, double scaleX,
                           double scaleY, double inverseX, double inverseY) {
  std::vector<Tap> columns(d.width);
  int twoTap = d.width;
  for (int x = 0; x < d.width; ++x) {
    int sx = static_cast<int>(std::floor(x * scaleX));
    float fx = fraction(x, sx, inverseX);
    // sx never falls as x grows, so the first column that reaches the last source pixel ends the
    // two-tap part for the rest of the row.
    if (sx + 1 >= s.width) {
      twoTap = std::min(twoTap, x);
      if (sx >= s.width - 1) {
        sx = s.width - 1;
        fx = 0.0F;
      }
    }
    columns[x] = {sx, fixedCoefficient(1.0F - fx), fixedCoefficient(fx)};
  }
  const size_t length = static_cast<size_t>(d.width) * channels;
  // Two horizontally filtered rows, keyed by their source row, so that each source row is
  // filtered once while consecutive destination rows share it.
  std::vector<int32_t> cache[2] = {std::vector<int32_t>(length), std::vector<int32_t>(length)};
  int cached[2] = {-1, -1};
  const auto filtered = [&](int sourceRow, int keep) -> const int32_t* {
    for (int k = 0; k < 2; ++k) {
      if (cached[k] == sourceRow) return cache[k].data();
    }
    // The slot that holds `keep` is spared, because the same blend needs both rows: r0 must stay
    // intact while r1 is filtered into the other slot.
    const int slot = cached[0] == keep ? 1 : 0;
    QsegResize_HLinear(s.row(sourceRow), columns, twoTap, channels, cache[slot].data());
    cached[slot] = sourceRow;
    return cache[slot].data();
  };
  for (int y = 0; y < d.height; ++y) {
    const int sy = static_cast<int>(std::floor(y * scaleY));
    const float fy = fraction(y, sy, inverseY);
    const int upper = std::clamp(sy, 0, s.height - 1);
    const int lower = std::clamp(sy + 1, 0, s.height - 1);
    const int32_t* r0 = filtered(upper, lower);
    const int32_t* r1 = filtered(lower, upper);
    QsegResize_VLinear(r0, r1, fixedCoefficient(1.0F - fy), fixedCoefficient(fy), length, d.row(y));
  }
}

}  // namespace

void QsegResize(const uint8_t* src, int srcStride, int srcW, int srcH, uint8_t* dst, int dstStride,
                int dstW, int dstH, int channels, int taps) {
  (void)taps;  // always two
  const Image s{src, srcStride, srcW, srcH};
  const Target d{dst, dstStride, dstW, dstH};
  const double inverseX = static_cast<double>(dstW) / srcW;
  const double inverseY = static_cast<double>(dstH) / srcH;
  const double scaleX = 1.0 / inverseX;
  const double scaleY = 1.0 / inverseY;
  const int kx = static_cast<int>(std::round(scaleX));
  const int ky = static_cast<int>(std::round(scaleY));
  const bool integral =
      std::fabs(scaleX - kx) < DBL_EPSILON && std::fabs(scaleY - ky) < DBL_EPSILON;
  // Averaging needs both axes to shrink or stay. From 640 x 100 to 320 x 200 the height grows, so
  // the width too is sampled with two taps.
  if (scaleX >= 1.0 && scaleY >= 1.0) {
    if (integral) {
      // Equal sizes land here too, with kx and ky of 1, and come out as a plain copy.
      QsegResize_AreaFast(s, d, channels, kx, ky);
    } else {
      QsegResize_AreaGeneral(s, d, channels, scaleX, scaleY);
    }
    return;
  }
  QsegResize_LinearRows(s, d, channels, scaleX, scaleY, inverseX, inverseY);
}

}  // namespace zephyl
