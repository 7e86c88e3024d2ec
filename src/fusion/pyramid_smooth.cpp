/*
 * Smooths a plane by halving it repeatedly and then walking back up, blending each enlarged coarse
 * level into the next finer one. The levels are carved one after another from a single scratch
 * span, and the room behind a level holds the rows needed to enlarge it. On the way up each blend
 * overwrites its finer level and becomes the coarse input of the next step; only the last one
 * writes to the destination. The means recorded on the way down set the weights that hold the
 * result to the mean of the source.
 */
#include "fusion/pyramid_smooth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "imgcore/numeric.h"

namespace zephyl {
namespace {

constexpr int kRowPadding = 2;  // replicated samples on each side of a coarse row
// The two fine rows made from coarse row j read rows j - 2 to j + 2 between them.
constexpr int kRingRows = 5;
// A side below 2^31 is down to 1 after at most 30 halvings, so the source and its levels fit.
constexpr int kMaxLevels = 31;
constexpr double kCoarsestFineWeight = 0.9;
constexpr double kFineWeightDecay = 0.65;

size_t upBlendScratchSize(int coarseWidth) {
  return static_cast<size_t>(kRingRows + 1) * (coarseWidth + 2 * kRowPadding);
}

int64_t sumOf(const int16_t* samples, int count) {
  return std::accumulate(samples, samples + count, int64_t{0});
}

// What the 2 x 2 means need added to keep the mean of a plane with an odd side.
int meanPreservingOffset(DensePlane src) {
  const int evenWidth = src.width & ~1;
  const int evenHeight = src.height & ~1;
  if (evenWidth == src.width && evenHeight == src.height) return 0;

  double evenSum = 0;
  double restSum = 0;
  for (int y = 0; y < src.height; ++y) {
    const int kept = y < evenHeight ? evenWidth : 0;
    evenSum += static_cast<double>(sumOf(src.row(y), kept));
    restSum += static_cast<double>(sumOf(src.row(y) + kept, src.width - kept));
  }
  const double evenCount = static_cast<double>(evenWidth) * evenHeight;
  const auto allCount = static_cast<double>(src.size());
  const double total = evenSum + restSum;
  // The full mean less the mean of the even part, over one denominator. With four even samples
  // adding up to 40 and two more adding up to 80, it is (320 - 80) / 24 = 10, which takes the mean
  // from 10 to 20.
  int offset = static_cast<int>((restSum * evenCount - evenSum * (allCount - evenCount)) /
                                (allCount * evenCount));
  if (std::abs(total / allCount) > 5.0) return offset;

  // A mean near zero is about to divide: move away from zero until the total is reached.
  const double evenMean = evenSum / evenCount;
  if (total >= 0) {
    while ((evenMean + offset) * evenCount < total) ++offset;
  } else {
    while ((evenMean + offset) * evenCount > total) --offset;
  }
  return offset;
}

// A level whose mean is zero, as on a flat image, cannot be rescaled.
double meanRatio(int wanted, double mean) { return mean == 0.0 ? 1.0 : wanted / mean; }

// The sample a quarter of the way from `nearest` to `toward`.
constexpr int interpolate(int away, int nearest, int toward, int beyond) {
  // The weights add up to 32. On the straight run 0, 100, 200, 300 they give (2500 + 1800 - 0 -
  // 300) / 32 = 125.
  return (25 * nearest + 9 * toward - away - beyond) >> 5;
}

// Enlarges a coarse plane vertically, row by row, after a 1-2-1 smoothing in both directions.
class RowEnlarger {
 public:
  RowEnlarger(DensePlane coarse, int16_t* scratch)
      : coarse_(coarse), length_(coarse.width + 2 * kRowPadding), scratch_(scratch) {
    // Rows -2 to 1 must be ready, because the first call of next adds only row 2.
    for (int row = -2; row < 2; ++row) smoothRow(row);
  }

  // Fine row y, for y = 0, 1, 2 and so on. The padding on both sides is valid.
  const int16_t* next(int y) {
    // Even fine rows lean on the coarse row above, odd ones on the row below: row 4 reads coarse
    // rows 3, 2, 1, 0 and row 5 reads 1, 2, 3, 4. Only even rows bring in a new coarse row, so
    // skipping a call or going back would find the wrong rows in the ring.
    const int j = y / 2;
    const int toward = y % 2 == 0 ? -1 : 1;
    if (y % 2 == 0) smoothRow(j + 2);
    const int16_t* away = ringRow(j - toward);
    const int16_t* nearest = ringRow(j);
    const int16_t* second = ringRow(j + toward);
    const int16_t* beyond = ringRow(j + 2 * toward);
    // smoothRow uses the same work row, so it has to finish before this one is filled. The
    // returned row lasts until the next call.
    int16_t* __restrict out = workRow();
    for (int x = -kRowPadding, end = coarse_.width + kRowPadding; x < end; ++x) {
      out[x] = static_cast<int16_t>(interpolate(away[x], nearest[x], second[x], beyond[x]));
    }
    return out;
  }

 private:
  int16_t* slot(int index) const {
    return scratch_ + static_cast<size_t>(index) * length_ + kRowPadding;
  }
  int16_t* ringRow(int row) const { return slot((row + kRingRows) % kRingRows); }
  int16_t* workRow() const { return slot(kRingRows); }

  void padRow(int16_t* row) const {
    std::fill_n(row - kRowPadding, kRowPadding, row[0]);
    std::fill_n(row + coarse_.width, kRowPadding, row[coarse_.width - 1]);
  }

  void smoothRow(int row) {
    const int width = coarse_.width;
    // Rows above the top repeat smoothed row 0, while a row past the bottom takes the last source
    // row three times and is smoothed only sideways.
    const int centre = std::max(row, 0);
    const auto source = [&](int y) { return coarse_.row(std::clamp(y, 0, coarse_.height - 1)); };
    const int16_t* above = source(centre - 1);
    const int16_t* middle = source(centre);
    const int16_t* below = source(centre + 1);

    int16_t* vertical = workRow();
    for (int x = 0; x < width; ++x) {
      vertical[x] = static_cast<int16_t>((above[x] + 2 * middle[x] + below[x]) >> 2);
    }
    // The sideways pass reads one sample past each end, so the padding comes first.
    padRow(vertical);
    int16_t* out = ringRow(row);
    for (int x = 0; x < width; ++x) {
      out[x] = static_cast<int16_t>((vertical[x - 1] + 2 * vertical[x] + vertical[x + 1]) >> 2);
    }
    padRow(out);
  }

  DensePlane coarse_;
  int length_;
  int16_t* scratch_;
};

}  // namespace

int meanOfRows(DensePlane plane) {
  int64_t sum = 0;
  for (int y = 0; y < plane.height; ++y) sum += sumOf(plane.row(y), plane.width) / plane.width;
  return static_cast<int>(sum / plane.height);
}

double DRO_Downsample2x(DensePlane src, DensePlane dst) {
  if (src.data == nullptr || dst.data == nullptr || dst.size() == 0 || src.width / 2 < dst.width ||
      src.height / 2 < dst.height) {
    return 0.0;
  }
  const int offset = meanPreservingOffset(src);
  int64_t sum = 0;
  for (int y = 0; y < dst.height; ++y) {
    const int16_t* upper = src.row(2 * y);
    const int16_t* lower = src.row(2 * y + 1);
    int16_t* __restrict out = dst.row(y);
    for (ptrdiff_t x = 0; x < dst.width; ++x) {
      // The shift rounds down, 7 / 4 to 1, and the returned mean includes that loss, so rescaling
      // by it later makes up for it.
      const int mean =
          offset + ((upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1]) >> 2);
      out[x] = static_cast<int16_t>(mean);
      sum += mean;
    }
  }
  return static_cast<double>(sum) / static_cast<double>(dst.size());
}

void DRO_PyramidUpBlend(DensePlane coarse, DensePlane fine, DensePlane out, int16_t* scratch,
                        double coarseWeight, double fineWeight) {
  if (coarse.data == nullptr || fine.data == nullptr || out.data == nullptr || scratch == nullptr) {
    return;
  }
  // Unsigned, because a ratio of means can make the fine weight large enough to wrap the product.
  const auto coarseQ8 = static_cast<uint32_t>(saturateCast<int32_t>(coarseWeight * 256 + 0.5));
  const auto fineQ8 = static_cast<uint32_t>(saturateCast<int32_t>(fineWeight * 256 + 0.5));
  const auto blend = [=](int enlarged, int own) {
    // Negative samples wrap modulo 2^32, yet the cast keeps the right 16 bits: -2 from both sides,
    // with weights adding up to 256, is 0xFFFFFE00, then 0x00FFFFFE, then -2 again.
    return static_cast<int16_t>((enlarged * coarseQ8 + own * fineQ8) >> 8);
  };
  const int blended = std::min(fine.width, 2 * coarse.width);

  RowEnlarger rows(coarse, scratch);
  for (int y = 0; y < fine.height; ++y) {
    const int16_t* v = rows.next(y);
    const int16_t* own = fine.row(y);
    int16_t* result = out.row(y);
    const auto evenColumn = [&](ptrdiff_t i) {
      return blend(interpolate(v[i + 1], v[i], v[i - 1], v[i - 2]), own[2 * i]);
    };
    for (ptrdiff_t i = 0; i < blended / 2; ++i) {
      const int16_t even = evenColumn(i);
      const int16_t odd = blend(interpolate(v[i - 1], v[i], v[i + 1], v[i + 2]), own[2 * i + 1]);
      result[2 * i] = even;
      result[2 * i + 1] = odd;
    }
    if (blended % 2 != 0) result[blended - 1] = evenColumn(blended / 2);
    // For a fine width of 7 and a coarse width of 3, six columns are blended and the seventh
    // repeats the sixth.
    std::fill(result + blended, result + fine.width, result[blended - 1]);
  }
}

size_t pyramidSmoothScratchSize(int width, int height) {
  // Each level has at most a quarter of the samples of the one before, so together they take at
  // most a third: 16 + 4 + 1 = 21 for 8 x 8. The rows for enlarging are sized for the widest
  // coarse level.
  return static_cast<size_t>(width) * height / 3 + upBlendScratchSize(width / 2);
}

Status DRO_PyramidSmooth(DensePlane src, DensePlane dst, std::span<int16_t> scratch) {
  if (src.data == nullptr || dst.data == nullptr || src.width < 2 || src.height < 2) {
    return kBadArgument;
  }
  struct Level {
    DensePlane plane;
    double mean = 0.0;
    std::span<int16_t> scratchLeft;  // what this level and the finer ones leave free
  };
  std::array<Level, kMaxLevels> levels;
  levels[0] = {.plane = src, .scratchLeft = scratch};
  const int sourceMean = meanOfRows(src);

  int top = 0;
  do {
    const Level& finer = levels[top];
    const DensePlane plane{finer.scratchLeft.data(), finer.plane.width / 2, finer.plane.height / 2};
    if (finer.scratchLeft.size() < plane.size()) return kOutOfMemory;
    levels[++top] = {plane, DRO_Downsample2x(finer.plane, plane),
                     finer.scratchLeft.subspan(plane.size())};
  } while (levels[top].plane.width >= 2 && levels[top].plane.height >= 2);

  const double topRatio = meanRatio(sourceMean, levels[top].mean);
  for (int16_t& sample : levels[top].plane.samples()) {
    sample = static_cast<int16_t>(saturateCast<int32_t>(sample * topRatio + 0.5));
  }

  for (int level = top; level > 0; --level) {
    const Level& coarse = levels[level];
    const Level& fine = levels[level - 1];
    // The rows for enlarging overwrite the coarser levels behind this one, which have already been
    // blended in.
    if (coarse.scratchLeft.size() < upBlendScratchSize(coarse.plane.width)) return kOutOfMemory;
    // The source has the wanted mean by definition and its entry records none, so the last step
    // takes its weight unscaled.
    const bool isLast = level == 1;
    // From the top down the weights are 0.9, 0.585, 0.380 and so on.
    const double weight = kCoarsestFineWeight * std::pow(kFineWeightDecay, top - level);
    DRO_PyramidUpBlend(coarse.plane, fine.plane, isLast ? dst : fine.plane,
                       coarse.scratchLeft.data(), 1.0 - weight,
                       isLast ? weight : weight * meanRatio(sourceMean, fine.mean));
  }
  return kOk;
}

}  // namespace zephyl
