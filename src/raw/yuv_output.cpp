/*
 * Renders 16-bit BGR rows into a luma plane and an interleaved chroma plane at half size. Rows go
 * in pairs: renderRow reduces, mixes and curves each row, writes its luma and keeps the curved
 * planes in scratch memory, and writeChromaRow then averages both rows' planes. So chroma comes
 * from curved samples, and both rows of a pair must be rendered before it is written.
 */
#include "raw/yuv_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "raw/sample_pairs.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

using Weights = std::array<int32_t, 3>;  // of R, G and B

constexpr int kMatrixBits = 10;
constexpr int kYuvBits = 15;
constexpr Weights kLuma = {9798, 19235, 3736};
// These add up to 0 and the V weights to 1, so grey ends at the neutral value for the usual bit
// depths.
constexpr Weights kChromaU = {-5526, -10848, 16374};
constexpr Weights kChromaV = {16378, -13714, -2663};

// Adding half a unit before the arithmetic shift rounds to nearest, for negative sums too.
template <int kBits, class V>
HWY_INLINE V weigh(const Weights& weights, V r, V g, V b) {
  const hn::DFromV<V> d;
  return hn::ShiftRight<kBits>(hn::Set(d, 1 << (kBits - 1)) + r * hn::Set(d, weights[0]) +
                               g * hn::Set(d, weights[1]) + b * hn::Set(d, weights[2]));
}

// One row after matrix and curve, as three planes.
struct CurvedRow {
  uint16_t* rgb[3];
};

struct Rendering {
  int shift;
  int maxValue;
  std::array<Weights, 3> matrix;
  const int32_t* curve;  // widened, for vector gathers
};

void renderRow(const Rendering rendering, const uint16_t* bgr, int width, const CurvedRow curved,
               uint16_t* luma) {
  forEachVector<int32_t>(width, [&](auto d, int x) {
    const hn::Rebind<uint16_t, decltype(d)> d16;
    const auto maxValue = hn::Set(d, rendering.maxValue);
    const auto reduce = [&](auto samples) {
      // Half of the step dropped; for a shift of 0 it is 1 >> 1 = 0, so nothing is added. Rounding
      // can overshoot, hence the minimum: from 14 to 10 bits, 16383 becomes 1024 and is cut to
      // 1023.
      const auto rounded = hn::PromoteTo(d, samples) + hn::Set(d, 1 << rendering.shift >> 1);
      return hn::Min(hn::ShiftRightSame(rounded, rendering.shift), maxValue);
    };
    hn::Vec<decltype(d16)> b16, g16, r16;
    hn::LoadInterleaved3(d16, bgr + 3 * x, b16, g16, r16);
    const auto r = reduce(r16), g = reduce(g16), b = reduce(b16);

    const auto render = [&](int channel) {
      const auto mixed = weigh<kMatrixBits>(rendering.matrix[channel], r, g, b);
      const auto value =
          hn::GatherIndex(d, rendering.curve, hn::Clamp(mixed, hn::Zero(d), maxValue));
      hn::StoreU(hn::DemoteTo(d16, value), d16, curved.rgb[channel] + x);
      return value;
    };
    // The luma weights add up to 32769, one above 2^15. At 15 bits white would give 32768, which
    // the minimum below brings back to 32767.
    const auto y = weigh<kYuvBits>(kLuma, render(0), render(1), render(2));
    hn::StoreU(hn::DemoteTo(d16, hn::Min(y, maxValue)), d16, luma + x);
  });
}

// The weights keep U and V in range without a clamp.
void writeChromaRow(const CurvedRow upper, const CurvedRow lower, int width, int neutral,
                    uint16_t* chroma) {
  forEachVector<int32_t>(width / 2, [&](auto d, int block) {
    const auto mean = [&](int channel) {
      const auto top = loadPairs(d, upper.rgb[channel] + 2 * block);
      const auto bottom = loadPairs(d, lower.rgb[channel] + 2 * block);
      return hn::ShiftRight<2>(top.first + top.second + bottom.first + bottom.second);
    };
    // At 10 bits pure blue gives U = 511 + 512 = 1023, just the maximum.
    const auto r = mean(0), g = mean(1), b = mean(2);
    storePairs(d, weigh<kYuvBits>(kChromaU, r, g, b) + hn::Set(d, neutral),
               weigh<kYuvBits>(kChromaV, r, g, b) + hn::Set(d, neutral), chroma + 2 * block);
  });
}

// Works for both planes: a chroma row holds width / 2 pairs, again `width` samples. The plane's
// step must be at least 2 * width bytes.
void clearPadding(const zvk::Mat& plane, int row, int width) {
  std::fill_n(plane.ptr<uint16_t>(row) + width, plane.step / 2 - width, 0);
}

}  // namespace

void convert_bgr_to_yuv(const zvk::Mat& src, const zvk::Mat& dstY, const zvk::Mat& dstUV, int from,
                        int to, const float* matrix, const uint16_t* curve) {
  if (from < to) {
    logAt(kLogCalls, "low bit to high bit");
    return;
  }
  const std::vector<int32_t> wideCurve(curve, curve + (1 << to));
  Rendering rendering{from - to, (1 << to) - 1, {}, wideCurve.data()};
  for (int i = 0; i < 9; ++i) {
    // Fixed point with 10 fraction bits: a coefficient of 1.5 becomes 1536.
    rendering.matrix[i / 3][i % 3] =
        saturateCast<int32_t>(std::round(matrix[i] * (1 << kMatrixBits)));
  }

  const int width = src.cols;
  const auto convert = [&](const zvk::Range& rowPairs) {
    // Allocated inside the task, so no two stripes share the six rows: three planes for the even
    // row, then three for the odd one.
    const auto scratch = zvk::allocateBuffer<uint16_t>(size_t{6} * width);
    CurvedRow curved[2];
    for (int i = 0; i < 6; ++i) curved[i / 3].rgb[i % 3] = scratch.get() + i * width;

    for (int pair = rowPairs.start; pair < rowPairs.end; ++pair) {
      for (const int row : {2 * pair, 2 * pair + 1}) {
        renderRow(rendering, src.ptr<uint16_t>(row), width, curved[row & 1],
                  dstY.ptr<uint16_t>(row));
        clearPadding(dstY, row, width);
      }
      writeChromaRow(curved[0], curved[1], width, 1 << (to - 1), dstUV.ptr<uint16_t>(pair));
      clearPadding(dstUV, pair, width);
    }
  };
  zvk::parallel_for({0, src.rows / 2}, convert, zvk::stripeHint(src.size(), 18));
}

}  // namespace zephyl
