/*
 * Filters a plane of bytes with small windows. The smoothing and extreme filters split the window
 * into a pass along rows and one along columns, the first into `temp` and the second into `dst`,
 * so the source is no longer needed once `dst` is written. Their helpers take a stride: 1 walks
 * along a row, the width walks down all columns at once. The median reads its nine samples
 * directly, and the mean keeps running sums over a ring of rows.
 */
#include "imgcore/plane_filters.h"

#include <algorithm>
#include <cstddef>

namespace zephyl {
namespace {

// out[i] for i in [0, count) from the five samples `stride` apart around in[i].
void binomial(const uint8_t* __restrict in, ptrdiff_t stride, uint8_t* __restrict out,
              ptrdiff_t count) {
  // The weights add up to 16, so a flat 255 stays 255 and the result fits a byte. The input must
  // reach two strides beyond the range on both sides.
  for (ptrdiff_t i = 0; i < count; ++i) {
    const int outer = in[i - 2 * stride] + in[i + 2 * stride];
    const int inner = in[i - stride] + in[i + stride];
    out[i] = static_cast<uint8_t>((outer + 4 * inner + 6 * in[i]) >> 4);
  }
}

// Filters a run of `length` items of `stride` samples each, copying two items at either end.
void smoothRun(const uint8_t* in, uint8_t* out, ptrdiff_t stride, int length) {
  const ptrdiff_t margin = 2 * stride, total = length * stride;
  std::copy_n(in, margin, out);
  // For 2 to 4 items the count is zero or negative, and the two copies cover the whole run. A
  // single item would put the last copy before the start, hence the minimum side of 2.
  binomial(in + margin, stride, out + margin, total - 2 * margin);
  std::copy_n(in + total - margin, margin, out + total - margin);
}

constexpr auto kMin = [](uint8_t a, uint8_t b) { return a < b ? a : b; };
constexpr auto kMax = [](uint8_t a, uint8_t b) { return a > b ? a : b; };

// The extreme of each item of such a run and the neighbours that it has.
template <typename Pick>
void extremeRun(const uint8_t* __restrict in, uint8_t* __restrict out, ptrdiff_t stride, int length,
                Pick pick) {
  const ptrdiff_t last = (length - 1) * stride;
  // The first item has no predecessor and the last no successor, so each looks one way and a run
  // needs at least two items.
  for (ptrdiff_t i = 0; i < stride; ++i) out[i] = pick(in[i], in[i + stride]);
  for (ptrdiff_t i = stride; i < last; ++i)
    out[i] = pick(pick(in[i - stride], in[i]), in[i + stride]);
  for (ptrdiff_t i = last; i < last + stride; ++i) out[i] = pick(in[i - stride], in[i]);
}

template <typename Pick>
Status extreme3x3(const uint8_t* src, uint8_t* dst, uint8_t* temp, int width, int height,
                  Pick pick) {
  if (!src || !dst || !temp) return kNullArgument;
  if (width < 2 || height < 2) return kOutOfRange;
  for (ptrdiff_t y = 0; y < height; ++y)
    extremeRun(src + y * width, temp + y * width, 1, width, pick);
  extremeRun(temp, dst, width, height, pick);
  return kOk;
}

uint8_t median3(uint8_t a, uint8_t b, uint8_t c) { return kMax(kMin(a, b), kMin(kMax(a, b), c)); }

// The median of nine is that of the largest column minimum, the middle column median and the
// smallest column maximum.
void medianRow(const uint8_t* __restrict in, uint8_t* __restrict out, int width) {
  // With columns 1 4 7, 2 5 8 and 3 6 9 the largest minimum is 3, the middle median 5 and the
  // smallest maximum 7, whose median is 5.
  const auto low = [&](int x) { return kMin(kMin(in[x - width], in[x]), in[x + width]); };
  const auto high = [&](int x) { return kMax(kMax(in[x - width], in[x]), in[x + width]); };
  const auto middle = [&](int x) { return median3(in[x - width], in[x], in[x + width]); };
  out[0] = in[0];
  for (int x = 1; x < width - 1; ++x) {
    out[x] = median3(kMax(kMax(low(x - 1), low(x)), low(x + 1)),
                     median3(middle(x - 1), middle(x), middle(x + 1)),
                     kMin(kMin(high(x - 1), high(x)), high(x + 1)));
  }
  out[width - 1] = in[width - 1];
}

void rowSums(const uint8_t* __restrict in, uint16_t* __restrict sums, int width, int radius) {
  if (radius == 1) {  // the window in use; no serial chain, so it vectorises
    sums[0] = 2 * in[0] + in[1];
    for (int x = 1; x < width - 1; ++x) sums[x] = in[x - 1] + in[x] + in[x + 1];
    sums[width - 1] = in[width - 2] + 2 * in[width - 1];
    return;
  }
  // Starts with the `radius` copies of in[0] that lie left of the row. With radius 2 and samples 1
  // 2 3 4 5 the sum is 5 here and 8 at x = 0, which is 1 + 1 + 1 + 2 + 3.
  int sum = radius * in[0];
  for (int x = 0; x < radius; ++x) sum += in[x];
  for (int x = 0; x < width; ++x) {
    sum += in[std::min(x + radius, width - 1)];
    sums[x] = static_cast<uint16_t>(sum);
    sum -= in[std::max(x - radius, 0)];
  }
}

}  // namespace

Status Smooth5x5_U8(const uint8_t* src, uint8_t* dst, uint8_t* temp, int width, int height) {
  if (!src || !dst || !temp) return kNullArgument;
  if (width < 2 || height < 2) return kOutOfRange;
  smoothRun(src, temp, width, height);
  for (ptrdiff_t y = 0; y < height; ++y) smoothRun(temp + y * width, dst + y * width, 1, width);
  return kOk;
}

Status Dilate3x3_U8(const uint8_t* src, uint8_t* dst, uint8_t* temp, int width, int height) {
  return extreme3x3(src, dst, temp, width, height, kMax);
}

Status Erode3x3_U8(const uint8_t* src, uint8_t* dst, uint8_t* temp, int width, int height) {
  return extreme3x3(src, dst, temp, width, height, kMin);
}

Status Median3x3_U8(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst) return kNullArgument;
  if (width < 2 || height < 2) return kOutOfRange;
  for (ptrdiff_t y = 0; y < height; ++y) {
    if (y == 0 || y == height - 1) {
      std::copy_n(src + y * width, width, dst + y * width);
    } else {
      medianRow(src + y * width, dst + y * width, width);
    }
  }
  return kOk;
}

Status MeanFilter(const uint8_t* src, uint8_t* dst, void* scratch, int k, int width, int height,
                  int pitch) {
  constexpr int kWidestWindow = 257;  // row sums have 16 bits
  constexpr int kFractionBits = 23;
  if (!src || !dst || !scratch) return kNullArgument;
  if (width < 4 || height < 4 || k < 3 || k % 2 == 0) return kOutOfRange;
  // Holds k to the largest odd number not above the width: 640 gives 639. The limit is tested
  // afterwards, so a larger k passes if the width brings it down to 257 or less.
  k = std::min(k, (width - 1) | 1);
  if (k > kWidestWindow) return kOutOfRange;

  const int radius = k / 2;
  // Rounded down, so with k = 3 a flat 90 gives 810 * 932067 >> 23 = 89. The product is at most
  // 255 * 2^23, which fits 32 bits.
  const uint32_t reciprocal = (1u << kFractionBits) / (k * k);
  auto* __restrict window = static_cast<uint32_t*>(scratch);
  auto* ring = reinterpret_cast<uint16_t*>(window + width);
  // Row y reuses the slot of row y - k, so the old row must leave the window before the new one
  // enters. Adding k keeps the index from going negative for rows above the plane.
  const auto slot = [&](int y) { return ring + ptrdiff_t{(y + k) % k} * width; };
  // A source row is read before the destination row of its number is written, hence in place.
  const auto enter = [&](int y) {
    // Rows above the plane repeat row 0 and rows below it repeat the last one, copied from the
    // slot before. Row 0 itself is a copy too, since row -radius has already summed it.
    if (y == -radius || (y > 0 && y < height)) {
      rowSums(src + ptrdiff_t{std::max(y, 0)} * pitch, slot(y), width, radius);
    } else {
      std::copy_n(slot(y - 1), width, slot(y));
    }
    const uint16_t* __restrict sums = slot(y);
    for (int x = 0; x < width; ++x) window[x] += sums[x];
  };

  std::fill_n(window, width, 0);
  // Loads all but the last row of the first window; the main loop adds that one before it divides.
  for (int y = -radius; y < radius; ++y) enter(y);
  for (int y = 0; y < height; ++y) {
    enter(y + radius);
    const uint16_t* __restrict leaving = slot(y - radius);
    uint8_t* __restrict out = dst + ptrdiff_t{y} * pitch;
    for (int x = 0; x < width; ++x) {
      out[x] = static_cast<uint8_t>(window[x] * reciprocal >> kFractionBits);
      window[x] -= leaving[x];
    }
  }
  return kOk;
}

}  // namespace zephyl
