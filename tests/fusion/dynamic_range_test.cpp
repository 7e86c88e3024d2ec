/*
 * Checks the exposure code from two sides: closed formulas in double precision with a tolerance,
 * and integer rewrites of each step that must match to the last unit. The tests build on one
 * another: downsampling and up-blending are checked alone, then serve to rebuild the pyramid
 * smooth, which in turn rebuilds the log contrast, which feeds the rewrite of the whole process. A
 * fault low in that chain can therefore fail several tests, and the one for the smallest step is
 * the place to start. Images come from fixed generator arguments, and working buffers are local to
 * each test.
 */
#include "fusion/dynamic_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "fusion/coding_curves.h"
#include "fusion/guided_filter.h"
#include "fusion/log_contrast.h"
#include "fusion/pyramid_smooth.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

using Plane = cv::Mat_<int16_t>;

// Passes on only a pointer, a width and a height, with no row step. The plane must therefore be
// continuous, as a freshly allocated one is; a column range of a wider plane would be read across
// its padding. The result points into the plane's own pixels, so the plane has to outlive it.
DensePlane dense(Plane& plane) { return {plane[0], plane.cols, plane.rows}; }

// One pyramid step in double precision.
cv::Mat enlarge(const cv::Mat& coarse) {
  // Smoothing comes before the doubling, and the border of two coarse samples becomes four fine
  // ones, which the crop at the end takes off again. The seven-tap filter reaches three samples
  // out, so inside the crop it sees only repeated edge values and never the default border of the
  // last filter call.
  const cv::Matx13d smooth(0.25, 0.5, 0.25);
  cv::Mat plane;
  cv::sepFilter2D(coarse, plane, CV_64F, smooth, smooth, {-1, -1}, 0, cv::BORDER_REPLICATE);
  cv::copyMakeBorder(plane, plane, 2, 2, 2, 2, cv::BORDER_REPLICATE);
  cv::resize(plane, plane, {}, 2, 2, cv::INTER_NEAREST);
  // On doubled samples the taps -1, 9, 25, -1 of both phases are this one kernel.
  const cv::Mat taps = (cv::Mat_<double>(1, 7) << -1, 0, 9, 16, 9, 0, -1) / 32;
  cv::sepFilter2D(plane, plane, CV_64F, taps, taps);
  return interior(plane, 4);
}

// Recursive form of the pyramid: halve, low-pass the half, enlarge it and mix in some of this
// level. With six levels the finest keeps 0.9 * 0.65^5, about 0.10 of itself, while the last
// halving step keeps 0.9. Both sides must halve evenly at each level, or the enlarged plane no
// longer matches the size of the one it is added to; 64 by 64 reaches 1 by 1 after six.
cv::Mat lowPass(const cv::Mat& plane, int levels) {
  if (levels == 0) return plane;
  cv::Mat half;
  cv::resize(plane, half, {}, 0.5, 0.5, cv::INTER_AREA);
  const double own = 0.9 * std::pow(0.65, levels - 1);
  return (1 - own) * enlarge(lowPass(half, levels - 1)) + own * plane;
}

TEST(LogContrast, MatchesTheFormula) {
  Plane linear = randomImage({64, 64}, CV_16SC1, 100, 140);
  // The left 24 columns get a far wider range than the rest, so the local deviation differs
  // between the two parts and the division by it has a visible effect.
  randomImage({24, 64}, CV_16SC1, 20, 3000, 2).copyTo(linear.colRange(0, 24));
  cv::Mat image;
  cv::log(cv::Mat_<double>(linear) + 30, image);
  image -= (cv::mean(image)[0] + std::log(491.52)) / 2 + 0.5;
  const cv::Mat detail = image - lowPass(image, 6);
  cv::Mat deviation;
  // The enlargement has negative taps, so a low-passed square can fall below zero; it is held at 0
  // before the root. The added 1/16 keeps the deviation at 0.25 or more, which bounds the
  // amplification in flat areas.
  cv::sqrt(cv::max(lowPass(detail.mul(detail), 6), 0) + 1 / 16.0, deviation);
  const cv::Mat expected = 1024 * (detail * std::sqrt(cv::mean(deviation)[0]) / deviation - image);

  // Every shift of the fixed-point form rounds down, which adds up to a percent of an e-fold.
  Plane contrast(linear.size());
  ASSERT_EQ(DRO_LogContrast(nullptr, nullptr, linear[0], 64, 64, contrast[0]), kOk);
  // Results are in units of 1/1024 of an e-fold, so 20 allows just under two percent of one.
  EXPECT_LT(maxDifference(contrast, expected), 20);
}

// The log contrast written out from its fixed-point steps, with its pyramid low-pass: logs centred
// between their mean and the key level, the detail's local variance, and the detail scaled by the
// mean deviation over its own, less the centred log.
TEST(LogContrast, FollowsItsStepsExactly) {
  const cv::Size size(40, 28);
  const int w = size.width, h = size.height;
  Plane linear = randomImage(size, CV_16SC1, 0, 4096, 6);
  randomImage({w, 8}, CV_16SC1, 200, 260, 7).copyTo(linear.rowRange(0, 8));
  linear.rowRange(8, 16) = 0;
  linear(12, 20) = 16383;  // the top of the log table, in a black band
  // Divides twice and drops the fraction both times, so it can come out lower than the mean of the
  // whole plane: a row of 40 samples with the sum 79 counts as 1. The exact comparison depends on
  // repeating this.
  const auto meanOfRowMeans = [&](const Plane& plane) {
    int64_t rowMeans = 0;
    for (int y = 0; y < h; ++y) {
      int64_t sum = 0;
      for (int x = 0; x < w; ++x) sum += plane(y, x);
      rowMeans += sum / w;
    }
    return static_cast<int>(rowMeans / h);
  };
  // Keeps the low 32 bits of a product, so that a large one wraps around instead of being a signed
  // overflow.
  const auto wrapped = [](int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  };
  Plane b(size), d(size), e(size), expected(size);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b(y, x) = static_cast<int16_t>(std::log(static_cast<float>(linear(y, x) + 30)) * 1024);
    }
  }
  const int mean = meanOfRowMeans(b);
  // 6346.24 is 1024 * ln(491.52), the key level of the formula test in fixed point. The offset
  // lies halfway from the mean to it, plus half an e-fold: a mean of 5000 gives 5000 +
  // trunc(673.12 + 512) = 6185.
  const int off = mean + static_cast<int>((6346.242693651715 - mean) * 0.5 + 512.0);
  b.forEach([&](int16_t& v, const int*) { v = static_cast<int16_t>(v - off); });
  std::vector<int16_t> scratch(pyramidSmoothScratchSize(w, h));
  ASSERT_EQ(DRO_PyramidSmooth(dense(b), dense(d), scratch), kOk);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The difference of two 16-bit values is at most 65535 in size, so its square still fits 32
      // unsigned bits. The shift brings the square back to 1024 units per one, and the cap keeps
      // it in int16_t: a detail of 1024 gives 1024, one of 6000 gives 35156 and is held at 32767.
      const int64_t detail = b(y, x) - d(y, x);
      e(y, x) = static_cast<int16_t>(
          std::min<uint32_t>(static_cast<uint32_t>(detail * detail) >> 10, 0x7fff));
    }
  }
  ASSERT_EQ(DRO_PyramidSmooth(dense(e), dense(e), scratch), kOk);
  e.forEach([](int16_t& v, const int*) {
    // 64 is 1/16 in these units, so the smallest deviation is sqrt(64 * 1024) = 256. That keeps
    // the later divisor away from zero and the quotient 524288 / e at 2048 or less.
    v = static_cast<int16_t>(std::sqrt((std::max<int>(v, 0) + 64) * 1024.0));
  });
  const int msig = meanOfRowMeans(e);
  const auto kk = static_cast<int>(1024 * std::sqrt(msig / 1024.0));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // With a deviation of 256 everywhere, kk is 512 and the quotient is 2048. A detail of 100
      // then becomes 51200 >> 4 = 3200, and 3200 * 2048 >> 15 = 200, which is 100 * sqrt(0.25) /
      // 0.25. The order of shifts and the wrapping after each product decide the last bit.
      const int32_t scaled = wrapped(int64_t{b(y, x) - d(y, x)} * kk) >> 4;
      const int32_t value = (wrapped(int64_t{scaled} * (524288 / e(y, x))) >> 15) - b(y, x);
      expected(y, x) = static_cast<int16_t>(value);
    }
  }

  Plane contrast(size);
  ASSERT_EQ(DRO_LogContrast(nullptr, nullptr, linear[0], w, h, contrast[0]), kOk);
  EXPECT_EQ(maxDifference(contrast, expected), 0);
}

TEST(LogContrast, AFlatImageGivesItsNegatedCentredLog) {
  Plane linear(16, 32, int16_t{100});
  Plane contrast(linear.size());
  ASSERT_EQ(DRO_LogContrast(nullptr, nullptr, linear[0], 32, 16, contrast[0]), kOk);
  // With no detail only the negated centred log is left. The mean is ln(130) itself, so half the
  // distance to the key plus half an e-fold remains, about 1193 in units of 1/1024.
  EXPECT_LE(maxDifference(contrast, cv::Mat(16, 32, CV_64F, 512 * std::log(491.52 / 130) + 512)),
            1);
}

TEST(LogContrast, TheCallersScratchChangesNothing) {
  for (const cv::Size size :
       {cv::Size(2, 2), cv::Size(45, 31), cv::Size(1500, 2), cv::Size(512, 512)}) {
    Plane first = randomImage(size, CV_16SC1, 0, 4096);
    // Copied before the first call, so both calls start from the same samples even if a call
    // writes to its input.
    Plane second = first.clone();
    Plane expected(size), actual(size);
    std::vector<uint8_t> scratch(logContrastScratchSize(size.width, size.height));
    ASSERT_EQ(DRO_LogContrast(nullptr, nullptr, first[0], size.width, size.height, expected[0]),
              kOk);
    ASSERT_EQ(
        DRO_LogContrast(nullptr, scratch.data(), second[0], size.width, size.height, actual[0]),
        kOk);
    EXPECT_EQ(maxDifference(actual, expected), 0) << size;
  }
}

TEST(PyramidSmooth, OddSizesKeepTheMean) {
  // The 2x2 blocks of a 5 by 5 plane cover rows and columns 0 to 3, so the row of 600 lies outside
  // them. The returned mean still counts it: (20 * 100 + 5 * 600) / 25 = 200, where the blocks
  // alone would give 100.
  Plane plane(5, 5, int16_t{100});
  plane.row(4) = 600;
  Plane half(2, 2);
  EXPECT_EQ(DRO_Downsample2x(dense(plane), dense(half)), 200);

  // Near zero the offset is searched so that the level keeps the total and its sign.
  for (const int16_t total : {3, -3}) {
    // The one nonzero sample sits in the corner that no block covers. Its plain mean, 3 / 25,
    // would truncate to 0, yet 1 is expected, and -1 for the negative total.
    plane = 0;
    plane(4, 4) = total;
    EXPECT_EQ(DRO_Downsample2x(dense(plane), dense(half)), total / 3);
  }

  Plane noise = randomImage({45, 31}, CV_16SC1, 500, 1500);
  const double mean = cv::mean(noise)[0];
  std::vector<int16_t> scratch(pyramidSmoothScratchSize(45, 31));
  // 400 values are too few for 45 by 31, and the call has to report that instead of smoothing. The
  // same plane then goes through with the full scratch, source and destination being one.
  EXPECT_EQ(DRO_PyramidSmooth(dense(noise), dense(noise), std::span(scratch).first(400)),
            kOutOfMemory);
  ASSERT_EQ(DRO_PyramidSmooth(dense(noise), dense(noise), scratch), kOk);
  EXPECT_NEAR(cv::mean(noise)[0], mean, 10);
  // Halving 45 columns gives 22, which enlarge to columns 0 to 43. The leftover column 44 repeats
  // its neighbour.
  EXPECT_EQ(maxDifference(noise.col(44), noise.col(43)), 0);
}

// The enlargement written out: each coarse row smoothed 1-2-1 down and across with its edges
// repeated, interpolated by the taps 25, 9, -1, -1 over 32 between rows and then between columns,
// and blended with the fine plane by Q8 weights; columns past twice the coarse width repeat.
TEST(PyramidSmooth, UpBlendFollowsItsStepsExactly) {
  // The coarse plane is 7 by 5. A fine width of 15 leaves one column past the doubled 14 to be
  // repeated, while 12 by 10 ends before the doubled width and uses every doubled row.
  for (const cv::Size fineSize : {cv::Size(15, 9), cv::Size(12, 10)}) {
    SCOPED_TRACE(fineSize);
    Plane coarse = randomImage({7, 5}, CV_16SC1, -2000, 2000, 3);
    Plane fine = randomImage(fineSize, CV_16SC1, -2000, 2000, 4);
    const int cw = coarse.cols, ch = coarse.rows;
    const auto smoothed = [&](int r) {
      const auto at = [&](int y, int x) { return int{coarse(std::clamp(y, 0, ch - 1), x)}; };
      // The two ends differ. A row above the top becomes row 0 and is smoothed with row 1, but a
      // row below the bottom stays out of range, so all three of its samples clamp to the last row
      // and it comes out without vertical smoothing.
      const int row = std::max(r, 0);
      std::vector<int> vertical(cw), out(cw + 4);
      for (int x = 0; x < cw; ++x)
        vertical[x] = (at(row - 1, x) + 2 * at(row, x) + at(row + 1, x)) >> 2;
      const auto v = [&](int x) { return vertical[std::clamp(x, 0, cw - 1)]; };
      for (int i = -2; i < cw + 2; ++i) {
        const int x = std::clamp(i, 0, cw - 1);
        out[i + 2] = (v(x - 1) + 2 * v(x) + v(x + 1)) >> 2;
      }
      return out;  // padded by two on each side
    };
    // The weights add up to 32, so a constant plane keeps its value. The right shift rounds down
    // for negative sums too, which a division would not.
    const auto taps = [](int nearest, int toward, int away, int beyond) {
      return (25 * nearest + 9 * toward - away - beyond) >> 5;
    };
    const double wc = 0.3, wf = 0.77;
    // Rounded to 77 and 197 in 256ths. They add up to 274, so the blend must not assume that its
    // weights sum to one: 100 coarse and 200 fine give (7700 + 39400) >> 8 = 183.
    const auto wc8 = static_cast<int64_t>(wc * 256 + 0.5),
               wf8 = static_cast<int64_t>(wf * 256 + 0.5);
    Plane expected(fineSize);
    for (int y = 0; y < fineSize.height; ++y) {
      // An even fine row leans towards the coarse row above, an odd one towards the row below. For
      // y = 5, j is 2, and the rows used are 2, 3, 1 and 4 in the order of the taps.
      const int j = y / 2, toward = y % 2 == 0 ? -1 : 1;
      const std::vector<int> nearest = smoothed(j), next = smoothed(j + toward),
                             away = smoothed(j - toward), beyond = smoothed(j + 2 * toward);
      std::vector<int> v(cw + 4);
      for (int i = 0; i < cw + 4; ++i)
        v[i] = static_cast<int16_t>(taps(nearest[i], next[i], away[i], beyond[i]));
      const auto V = [&](int i) { return v[i + 2]; };
      const int blended = std::min(fineSize.width, 2 * cw);
      for (int x = 0; x < fineSize.width; ++x) {
        if (x >= blended) {
          expected(y, x) = expected(y, blended - 1);
          continue;
        }
        const int i = x / 2, side = x % 2 == 0 ? -1 : 1;
        // The farthest index is two past either end of the coarse row, which is exactly the
        // padding that smoothed() adds.
        const int u = taps(V(i), V(i + side), V(i - side), V(i + 2 * side));
        expected(y, x) = static_cast<int16_t>((u * wc8 + fine(y, x) * wf8) >> 8);
      }
    }
    Plane out(fineSize);
    std::vector<int16_t> scratch(6 * (cw + 4));
    DRO_PyramidUpBlend(dense(coarse), dense(fine), dense(out), scratch.data(), wc, wf);
    EXPECT_EQ(maxDifference(out, expected), 0);
  }
}

// The low-pass written out from its halvings and enlargements: the coarsest level brought to the
// source's mean, then each finer one blended in with a weight that falls by 0.65 a step, and
// rescaled to the source's mean too. Also for a plane whose levels all have a mean of 0.
TEST(PyramidSmooth, FollowsItsStepsExactly) {
  // The split between 100 and -100 stays on a block edge through each halving, down to 2 by 1, so
  // every level averages 0 and the ratio has to fall back to 1 instead of dividing by zero.
  Plane halves(16, 32, int16_t{100});
  halves.colRange(16, 32) = -100;
  for (const Plane& source : {Plane(randomImage({37, 29}, CV_16SC1, -900, 3000, 8)),
                              Plane(randomImage({45, 31}, CV_16SC1, 0, 4000, 9)),
                              Plane(randomImage({64, 40}, CV_16SC1, 100, 700, 10)), halves}) {
    SCOPED_TRACE(source.size());
    Plane src = source.clone();
    int64_t rowMeans = 0;
    for (int y = 0; y < src.rows; ++y) {
      int64_t sum = 0;
      for (int x = 0; x < src.cols; ++x) sum += src(y, x);
      rowMeans += sum / src.cols;
    }
    const double mean0 = static_cast<double>(rowMeans / src.rows);
    std::vector<Plane> levels{src};
    std::vector<double> means{mean0};
    // Halves at least once, then for as long as both sides are 2 or more: 37 by 29 goes to 18 by
    // 14, 9 by 7, 4 by 3 and 2 by 1. The means are those returned by the downsampling, which the
    // rescaling below relies on.
    while (levels.size() == 1 || (levels.back().cols >= 2 && levels.back().rows >= 2)) {
      Plane half(levels.back().rows / 2, levels.back().cols / 2);
      means.push_back(DRO_Downsample2x(dense(levels.back()), dense(half)));
      levels.push_back(half);
    }
    const auto ratio = [&](double mean) { return mean == 0 ? 1.0 : mean0 / mean; };
    const double topRatio = ratio(means.back());
    // Adding 0.5 and truncating towards zero rounds positive values to nearest but moves negative
    // whole ones up: with a ratio of 1, -100 becomes -99.
    levels.back().forEach(
        [&](int16_t& v, const int*) { v = static_cast<int16_t>(std::trunc(v * topRatio + 0.5)); });
    Plane expected(src.size());
    std::vector<int16_t> scratch(6 * (src.cols + 4));
    // Runs from the coarsest level to the finest, because each blend overwrites the level that the
    // next one enlarges. The coarse side already has the source's mean, so only the fine weight is
    // rescaled: at 0.585, a level mean of 90 against 100 gives 0.65. The last step writes to a
    // separate plane and needs no rescaling, as its fine side is the source.
    for (size_t level = levels.size() - 1, k = 0; level > 0; --level, ++k) {
      const double weight = 0.9 * std::pow(0.65, static_cast<double>(k));
      Plane& fine = levels[level - 1];
      DRO_PyramidUpBlend(dense(levels[level]), dense(fine), dense(level == 1 ? expected : fine),
                         scratch.data(), 1 - weight,
                         level == 1 ? weight : weight * ratio(means[level - 1]));
    }

    Plane out(src.size());
    std::vector<int16_t> work(pyramidSmoothScratchSize(src.cols, src.rows));
    Plane input = source.clone();
    ASSERT_EQ(DRO_PyramidSmooth(dense(input), dense(out), work), kOk);
    EXPECT_EQ(maxDifference(out, expected), 0);
  }
}

TEST(DynamicRange, GainTableLevelsOff) {
  std::vector<uint16_t> table(kGainTableSize);
  // Strengths below zero count as 0 and give unity, 1024, throughout. At INT32_MAX the exponential
  // overflows to infinity for positive contrasts, and the entry has to end at 65535.
  for (const int strength : {-5, 0, 15, 100, INT32_MAX}) {
    DRO_BuildGainTable(table.data(), strength, 1024);
    const double range = std::max(strength, 0) * 0.0266;
    for (const int contrast : {-32768, -5000, -300, 0, 300, 5000, 32767}) {
      const double gain =
          std::exp(range * std::tanh(contrast / (1024 * std::pow(range + 0.0625, 0.25))));
      // Negative contrasts sit in the upper half of the table through the cast to 16 bits: -300 is
      // read at index 65236.
      EXPECT_NEAR(table[static_cast<uint16_t>(contrast)], std::min(1024 * gain, 65535.0), 1.5)
          << strength << " at " << contrast;
    }
  }
}

// Every entry, from the rule: up and down rounded, held once the rounded gain reaches its ceiling.
TEST(DynamicRange, GainTableFollowsItsRuleExactly) {
  std::vector<uint16_t> table(kGainTableSize);
  for (const int strength : {0, 1, 3, 30, 150}) {
    DRO_BuildGainTable(table.data(), strength, 1024);
    const double x = strength * 1.33 * 0.02;
    std::vector<int> expected(kGainTableSize, 1024);
    if (x > 0) {
      const double top = std::min(std::trunc(std::exp(x) * 1024), 65535.0);
      const double k = 1 / (1024 * std::pow(x + 0.0625, 0.25));
      double up = 0, down = 0;
      for (int i = 1; i < 32768; ++i) {
        // Once the rounded gain reaches the truncated ceiling, both directions stay put. At
        // strength 1 the limit is 1051.6, so the ceiling is 1051 and the table stops there,
        // although rounding the limit would give 1052. The falling side freezes at the same index,
        // at 998 and not its own limit of 997.
        if (top > up) {
          const double t = std::exp(x * std::tanh(k * i));
          up = std::min(std::trunc(t * 1024 + 0.5), 65535.0);
          down = std::trunc(1024 / t + 0.5);
        }
        expected[i] = static_cast<int>(up);
        expected[65536 - i] = static_cast<int>(down);
      }
      expected[32768] = table[32768];  // not given by the rule
    }
    for (int i = 0; i < kGainTableSize; ++i)
      ASSERT_EQ(table[i], expected[i]) << strength << " at " << i;
  }
}

// Runs one call on a fresh context and works on the plane in place, passing its real row step so
// that views into wider planes work. The checks are EXPECT because the fatal ones cannot be used
// in a function that returns a value; the context is destroyed even when the call is refused.
Status process(Plane& plane, const DRO_Params* params, int linear = 0, int count = 1) {
  DRO_Context* context = nullptr;
  EXPECT_EQ(DRO_Create(nullptr, &context), kOk);
  const OvraImage image = singlePlaneImage(OVRA_PAF_RAW10, plane.cols, plane.rows, plane.data,
                                           static_cast<int>(plane.step));
  const Status status = DRO_Process(nullptr, context, &image, count, nullptr, params, linear);
  EXPECT_EQ(DRO_Destroy(nullptr, context), kOk);
  return status;
}

// Expected values come from the formulas, with the fade and the contrast factor given by hand for
// each case. Code 576 is halfway through the fade, (768 - 576) / 384 = 0.5. A contrast strength of
// 100 gives 0.5, while 150 is expected to act with 0.1, the same as 20.
TEST(DynamicRange, FlatLevelsGetTheirGainAndTheContrastCurve) {
  const struct {
    int sample;
    DRO_Params params;
    bool linear;
    double fade, contrast;
  } cases[] = {{100, {30, 0, 0}, false, 1, 0},    {576, {30, 0, 0}, false, 0.5, 0},
               {800, {30, 0, 0}, false, 0, 0},    {50, {30, 0, 0}, true, 1, 0},
               {284, {0, 0, 100}, false, 1, 0.5}, {836, {0, 0, 150}, false, 0, 0.1},
               {5000, {30, 0, 20}, false, 0, 0.1}};
  for (const auto& c : cases) {
    Plane padded(8, 20, static_cast<int16_t>(c.sample));
    Plane plane = padded.colRange(0, 16);
    ASSERT_EQ(process(plane, &c.params, c.linear), kOk);

    double light = c.linear ? 4 * c.sample : DRO_DecodeCurve()[std::min(c.sample, kMaxCode)];
    const double range = c.params.gainStrength * 0.0266;
    const double contrast = std::log(491.52 / (light + 30)) / 2 + 0.5;
    // A flat plane has no detail, so its log contrast is the negated centred log alone, here in
    // e-folds. The fade mixes the resulting gain with unity.
    light *=
        1 + c.fade * (std::exp(range * std::tanh(contrast / std::pow(range + 0.0625, 0.25))) - 1);
    // Bright values rise and dark ones fall, with the ends held: the change is zero at 0, 736 and
    // 4095 and largest at 368 and 2416. With a factor of 0.5, 368 drops to 184.
    light +=
        c.contrast * (light > 736 ? 1679 - std::abs(light - 2416) : std::abs(light - 368) - 368);
    EXPECT_NEAR(plane(7, 15), DRO_EncodeCurve()[std::lround(light)], 2) << c.sample;
    // Column 16 belongs to the wider plane but not to the view, so it must keep its sample.
    EXPECT_EQ(padded(7, 16), c.sample);
  }
}

// The module written out from its steps, with its log contrast and guided filter: the gain from
// the table, faded towards unity over the middle levels, smoothed, applied to the linear value and
// passed through the contrast curve.
TEST(DynamicRange, ProcessFollowsItsStepsExactly) {
  const cv::Size size(48, 36);
  cv::Mat noise = randomImage(size, CV_32FC1, 0, 1, 9);
  cv::GaussianBlur(noise, noise, {0, 0}, 2);
  // Stretched after the blur, which narrows the range, so that 0 and 1023 both occur and the fade
  // meets its low, middle and high parts.
  cv::normalize(noise, noise, 0, 1023, cv::NORM_MINMAX);
  Plane input;
  noise.convertTo(input, CV_16S);
  for (const auto& [linear, params] : {std::pair{0, DRO_Params{30, 0, 20}},
                                       {1, DRO_Params{45, 0, 7}},
                                       {0, DRO_Params{12, 0, 100}}}) {
    SCOPED_TRACE(linear);
    // Adding and removing 1 is not idle: in double precision 0.1 comes back as
    // 0.10000000000000009, and the truncations below can turn such a difference into a whole unit.
    const double f = (params.contrastStrength * 0.005 + 1.0) - 1.0;
    std::vector<int> output(4096);
    for (int i = 0; i < 4096; ++i) {
      const int curve = i > 736 ? i + static_cast<int>(f * (1679 - std::abs(i - 2416)))
                                : i - static_cast<int>(f * (368 - std::abs(i - 368)));
      output[i] = DRO_EncodeCurve()[curve];
    }
    Plane light(size), contrast(size);
    cv::Mat_<uint8_t> guide(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const int v = input(y, x);
        light(y, x) = static_cast<int16_t>(linear ? v << 2 : DRO_DecodeCurve()[v]);
        guide(y, x) =
            static_cast<uint8_t>(std::min(linear ? DRO_DecodeCurve()[v] >> 4 : v >> 2, 255));
      }
    }
    // The log contrast gets a copy because the linear values are needed again when the gain is
    // applied.
    Plane scratch = light.clone();
    ASSERT_EQ(DRO_LogContrast(nullptr, nullptr, scratch[0], size.width, size.height, contrast[0]),
              kOk);
    std::vector<uint16_t> table(kGainTableSize);
    DRO_BuildGainTable(table.data(), params.gainStrength, 1024);
    Plane gain(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const int lev = linear ? DRO_EncodeCurve()[4 * input(y, x)] : input(y, x);
        const int g0 = table[static_cast<uint16_t>(contrast(y, x))];
        // With a table gain of 2048, level 576 gets 1024 + 192 * 1024 / 384 = 1536. The product is
        // taken before the division, which would otherwise lose the fraction.
        const int g = lev > 768 ? 1024 : lev < 385 ? g0 : 1024 + (768 - lev) * (g0 - 1024) / 384;
        // Dropping three bits makes even the largest entry, 65535, fit int16_t as 8191. They are
        // shifted back as zeros when the gain is applied, so 1029 acts as 1024.
        gain(y, x) = static_cast<int16_t>(g >> 3);
      }
    }
    const OvraImage gray = singlePlaneImage(OVRA_PAF_GRAY, size.width, size.height, guide.data,
                                            static_cast<int>(guide.step));
    ASSERT_EQ(GuidedFilter_MT(nullptr, &gray, gain[0], 2, nullptr, gain[0], 1, size.width, 4.0),
              kOk);
    Plane expected(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // The clamp to 4095 keeps the index inside the output table when a gain above unity lifts
        // a bright value past the top.
        const int y1 = std::clamp((light(y, x) * (gain(y, x) << 3)) >> 10, 0, 4095);
        expected(y, x) = static_cast<int16_t>(output[y1]);
      }
    }

    Plane plane = input.clone();
    ASSERT_EQ(process(plane, &params, linear), kOk);
    EXPECT_EQ(maxDifference(plane, expected), 0);
  }
}

TEST(DynamicRange, RefusesWhatItCannotProcess) {
  const DRO_Params params{30, 0, 20};
  // Plane takes rows before columns, so 4, 5 is the odd width and 5, 4 the odd height.
  Plane even(4, 4, int16_t{100}), oddWidth(4, 5, int16_t{100}), oddHeight(5, 4, int16_t{100}),
      empty;
  EXPECT_EQ(process(even, &params, 0, 2), kBadArgument);
  EXPECT_EQ(process(even, nullptr), kBadArgument);
  for (Plane* plane : {&oddWidth, &oddHeight, &empty})
    EXPECT_EQ(process(*plane, &params), kBadArgument);
  EXPECT_EQ(DRO_Destroy(nullptr, nullptr), kOutOfMemory);
}

}  // namespace
}  // namespace zephyl::test
