/*
 * Checks the fusion's steps against their rules written out in plain scalar code, then the whole
 * fusion on synthetic brackets. The step tests cover the YUV coding, the weight masks and the luma
 * and chroma fix-up, the last two in several camera modes. Frames are ordered from the darkest, 0,
 * to the brightest, 3, and frame 2 is the reference exposure. The camera mode is a global that
 * selects constants and rules, so the tests that depend on it hold a ScopedRun while they call the
 * code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "fusion/fusion_fixup.h"
#include "fusion/weight_masks.h"
#include "fusion/yuv16.h"
#include "runstate/log.h"
#include "support/environment.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

using Planes = std::vector<zvk::Mat>;

// Not normalised: the peak is 1 at distance 0, and one sigma away it is exp(-0.5), about 0.61.
double gauss(double distance, double sigma) {
  return std::exp(-distance * distance / (2 * sigma * sigma));
}

// A gamma table without effect, so that expected values can be worked out directly from the linear
// samples.
std::vector<uint16_t> identityTable() {
  std::vector<uint16_t> table(kWhite14 + 1);
  std::iota(table.begin(), table.end(), 0);
  return table;
}

TEST(Yuv16, CodesRatiosAndClips) {
  // Luma is the green sample, and the brightest-channel luma is (3 * max + green) / 4. Chroma is
  // 8192 + 1024 * ln(colour / green), so in the second case blue at twice the green gives 8192 +
  // 710 = 8902 and red at half of it 7482. Zero green codes as neutral, 8192, and zero colour over
  // some green as 0. In the last case 65535 is clipped to 16383 first, and its chroma, about
  // 18129, is clipped too.
  const struct {
    cv::Scalar bgr;
    std::array<int, 4> maxLumaYuv;
  } cases[] = {{{500, 500, 500}, {500, 500, 8192, 8192}},
               {{2000, 1000, 500}, {1750, 1000, 8902, 7482}},
               {{0, 100, 0}, {100, 100, 0, 0}},
               {{100, 0, 0}, {75, 0, 8192, 8192}},
               {{65535, 1, 1}, {12287, 1, 16383, 8192}}};
  for (const auto& c : cases) {
    const cv::Size size(18, 2);  // a full vector and a rest
    const zvk::Mat maxLuma(2, 18, CV_16SC1), y(2, 18, CV_16SC1), u(1, 9, CV_16SC1),
        v(1, 9, CV_16SC1);
    bgr16toyuv16(filled(size, CV_16UC3, c.bgr), maxLuma, y, u, v, identityTable().data());
    for (const int x : {0, 17}) {
      EXPECT_EQ((std::array<int, 4>{maxLuma.at<int16_t>(1, x), y.at<int16_t>(1, x),
                                    u.at<int16_t>(0, x / 2), v.at<int16_t>(0, x / 2)}),
                c.maxLumaYuv);
    }
  }
}

// The brightest-channel luma is one value for each 2 x 2 block, from the block's means.
TEST(Yuv16, BrightestLumaComesFromTheBlockMeans) {
  cv::Mat_<cv::Vec3w> bgr(2, 18);
  for (int x = 0; x < bgr.cols; ++x) {
    bgr.col(x).setTo(x % 2 == 0 ? cv::Vec3w(400, 100, 0) : cv::Vec3w(0, 300, 0));
  }
  const zvk::Mat maxLuma(2, 18, CV_16SC1), y(2, 18, CV_16SC1), u(1, 9, CV_16SC1), v(1, 9, CV_16SC1);
  bgr16toyuv16(zvk::zvkView(bgr), maxLuma, y, u, v, identityTable().data());
  for (const int x : {0, 1, 16, 17}) {
    for (const int row : {0, 1}) {
      EXPECT_EQ(maxLuma.at<int16_t>(row, x), 200) << x;  // (3 * 200 + 200) / 4
      EXPECT_EQ(y.at<int16_t>(row, x), x % 2 == 0 ? 100 : 300);
    }
    // Blue and green both average 200, a ratio of 1, which is neutral; red is 0 throughout. Coding
    // from single pixels would give other values in every column.
    EXPECT_EQ(u.at<int16_t>(0, x / 2), 8192);
    EXPECT_EQ(v.at<int16_t>(0, x / 2), 0);
  }
}

// Blocks whose four pixels differ, with samples beyond 14 bits and blacks, against the rule: block
// means rounded, chroma from single-precision ratios, luma from each pixel's own green.
TEST(Yuv16, CodesEveryBlockByItsRoundedMeans) {
  const cv::Size size(18, 4);
  cv::Mat_<cv::Vec3w> bgr = randomImage(size, CV_16UC3, 0, 20000, 4);
  bgr(0, 0) = bgr(0, 1) = bgr(1, 0) = cv::Vec3w(0, 0, 0);
  bgr(1, 1) = cv::Vec3w(1, 1, 0);  // means 0, 0 and 0: neutral chroma
  const zvk::Mat maxLuma(4, 18, CV_16SC1), y(4, 18, CV_16SC1), u(2, 9, CV_16SC1), v(2, 9, CV_16SC1);
  const std::vector<uint16_t> table = identityTable();
  bgr16toyuv16(zvk::zvkView(bgr), maxLuma, y, u, v, table.data());
  // Green is tested first, so a black block is neutral and not 0. Adding 0.5 before the truncation
  // rounds to the nearest code, and the float arithmetic matters because the comparison is exact.
  const auto chroma = [](int colour, int green) {
    if (green == 0) return 8192;
    if (colour == 0) return 0;
    const float ratio = static_cast<float>(colour) / static_cast<float>(green);
    return std::clamp(static_cast<int>(std::log(ratio) * 1024 + 8192 + 0.5f), 0, kWhite14);
  };
  for (int row = 0; row < size.height; row += 2) {
    for (int x = 0; x < size.width; x += 2) {
      int sums[3] = {};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          // Samples are clipped before they are summed; clipping the mean instead would let one
          // sample above 16383 raise it.
          for (int c = 0; c < 3; ++c) sums[c] += std::min<int>(bgr(row + dy, x + dx)[c], kWhite14);
          EXPECT_EQ(y.at<int16_t>(row + dy, x + dx),
                    std::min<int>(bgr(row + dy, x + dx)[1], kWhite14));
        }
      }
      // Adding 2 rounds the quarter to nearest: a sum of 5 gives 1, a sum of 6 gives 2.
      const int b = (sums[0] + 2) >> 2, g = (sums[1] + 2) >> 2, r = (sums[2] + 2) >> 2;
      EXPECT_EQ(u.at<int16_t>(row / 2, x / 2), chroma(b, g)) << row << " " << x;
      EXPECT_EQ(v.at<int16_t>(row / 2, x / 2), chroma(r, g)) << row << " " << x;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          // Made from the rounded means, but this division truncates. All four pixels of the block
          // get the same value.
          EXPECT_EQ(maxLuma.at<int16_t>(row + dy, x + dx), (3 * std::max({b, g, r}) + g) >> 2);
        }
      }
    }
  }
}

TEST(Yuv16, DecodesAnyCodes) {
  const cv::Size size(38, 20);
  // Luma runs past both ends of the 14-bit range and u covers nearly all 16-bit codes, to exercise
  // the clamps. The codes of v stay near neutral, ratios of about 0.31 to 2.2, so that many reds
  // are not clipped.
  const cv::Mat_<int16_t> y = randomImage(size, CV_16SC1, -2000, 18000, 1);
  const cv::Mat_<int16_t> u = randomImage(size / 2, CV_16SC1, -32768, 32767, 2);
  const cv::Mat_<int16_t> v = randomImage(size / 2, CV_16SC1, 7000, 9000, 3);
  cv::Mat_<cv::Vec3w> bgr(size);
  yuv16tobgr(zvk::zvkView(y), zvk::zvkView(u), zvk::zvkView(v), zvk::zvkView(bgr),
             identityTable().data(), 14);
  for (int row = 0; row < size.height; ++row) {
    for (int x = 0; x < size.width; ++x) {
      const int green = std::clamp<int>(y(row, x), 0, kWhite14);
      const auto colour = [&](int code) {
        return std::min<double>(green * std::exp((std::clamp(code, 0, kWhite14) - 8192) / 1024.0),
                                kWhite14);
      };
      // The expected colour is not rounded, so 0.5 is allowed for rounding to an integer and the
      // rest for the arithmetic.
      ASSERT_NEAR(bgr(row, x)[0], colour(u(row / 2, x / 2)), 0.51);
      ASSERT_EQ(bgr(row, x)[1], green);
      ASSERT_NEAR(bgr(row, x)[2], colour(v(row / 2, x / 2)), 0.51);
    }
  }
}

// The constants a camera mode is expected to select. The offset shifts the centres of all four
// exposure curves, and smoothing is the side of the box mean, 0 for none. The hold fields say how
// strongly the portrait mask draws the weight to frame 2: up to holdLevel the share is hold, and
// above it the share fades with holdSigma.
struct WeightCase {
  int mode;
  bool hasPortrait;
  int offset;
  int smoothing;
  double sigma0 = 28, sigma1 = 28;
  double holdLevel = 196, holdSigma = 28, hold = 1;
  bool plain = false;  // the overload without ghosts, with no rule of the camera mode
};

// Levels are 14-bit sources shifted down to 0..255. Frame 0 keeps its full weight above its centre
// and frame 3 below its centre, since no other frame reaches further on that side. With offset 0,
// a level of 140 in frame 0 is 28 under 168 and weighs 0.61. Ghosts take weight from frames 0 and
// 1 in proportion to their masks.
cv::Vec4d expectedWeights(const WeightCase& c, const cv::Vec4i& level, int ghost0, int ghost1,
                          int portrait) {
  cv::Vec4d w(gauss(std::min(level[0] - 168 - c.offset, 0), c.sigma0) * (255 - ghost0) / 255,
              gauss(level[1] - 158 - c.offset, c.sigma1) * (255 - ghost1) / 255,
              gauss(level[2] - 148 - c.offset, 28),
              gauss(std::max(level[3] - 128 - c.offset, 0), 28));
  // Applied before normalising. With hold 0.5, a mask of 255 and frame 2 at or below holdLevel,
  // all weights are halved and frame 2 gains 0.5; with hold 1 it takes everything.
  const double held =
      c.hold * gauss(std::max(level[2] - c.holdLevel, 0.0), c.holdSigma) * portrait / 255;
  w = w * (1 - held) + cv::Vec4d(0, 0, held, 0);
  // Where no frame has a usable weight, frame 2 takes all of it, which also avoids dividing by
  // almost nothing.
  const double sum = cv::sum(w)[0];
  return kWhite14 * (sum > 0.0001 ? w / sum : cv::Vec4d(0, 0, 1, 0));
}

TEST(WeightMasks, MatchTheFormulaInPlace) {
  const WeightCase cases[] = {{1533, false, 7, 0},
                              {1533, true, 7, 7},
                              {383, false, -20, 0, 12, 42},
                              {400, false, 0, 7},
                              {9476, true, 20, 0},
                              {427, true, 7, 3, 28, 28, 160, 24, 0.5},
                              {383, false, 0, 0, 28, 28, 196, 28, 1, true}};
  const cv::Size size(45, 30);
  // A third of each mask is 0 and a third 255.
  const auto randomMask = [&](cv::Size maskSize, int seed) {
    // The draw from -255 to 510 saturates when it is converted to bytes, which piles values up at
    // both ends.
    return cv::Mat_<uint8_t>(randomImage(maskSize, CV_16SC1, -255, 510, seed));
  };
  const cv::Mat_<uint8_t> ghosts0 = randomMask(size, 5), ghosts1 = randomMask(size, 6);
  // The portrait mask comes at another size, and is taken to the sources' by its area.
  const cv::Mat_<uint8_t> givenPortrait = randomMask({60, 40}, 7);
  cv::Mat_<uint8_t> portrait;
  cv::resize(givenPortrait, portrait, size, 0, 0, cv::INTER_AREA);
  for (const WeightCase& c : cases) {
    SCOPED_TRACE(c.mode);
    const ScopedRun run(c.mode, 8);
    cv::Mat_<cv::Vec4s> sources = randomImage(size, CV_16SC4, 0, kWhite14 + 1);
    // With offset 0, frame 3 is 127 levels above its centre and weighs about 0.00003, so the sum
    // is below 0.0001 and the fallback to frame 2 applies.
    sources(0, 0) = {0, 0, 0, kWhite14};  // no frame is well exposed
    cv::Mat_<cv::Vec4d> expected(size);
    // Computed before the call, because the sources are later replaced by the resulting weights.
    expected.forEach([&](cv::Vec4d& weights, const int* at) {
      const cv::Vec4s& s = sources(at);
      weights = expectedWeights(c, {s[0] >> 6, s[1] >> 6, s[2] >> 6, s[3] >> 6},
                                c.plain ? 0 : ghosts0(at), c.plain ? 0 : ghosts1(at),
                                c.hasPortrait ? portrait(at) : 0);
    });
    // The mean is taken over the normalised weights, so they still add up to kWhite14 at each
    // pixel.
    if (c.smoothing > 0) cv::blur(expected, expected, {c.smoothing, c.smoothing});

    std::vector<cv::Mat> channels;
    cv::split(sources, channels);
    Planes planes;
    // Views of the split channels: the weights are written over them, and the merge below collects
    // the results.
    for (const cv::Mat& channel : channels) planes.push_back(zvk::zvkView(channel));
    if (c.plain) {
      calc_weight_mask(planes, planes, 14);
    } else if (c.hasPortrait) {
      calc_weight_mask_face_keepportrait(planes, zvk::zvkView(givenPortrait), planes,
                                         zvk::zvkView(ghosts0), zvk::zvkView(ghosts1), 14, 4);
    } else {
      calc_weight_mask(planes, planes, zvk::zvkView(ghosts0), zvk::zvkView(ghosts1), 14, 4);
    }
    cv::merge(channels, sources);
    // The portrait form loses digits of frame 2's weight where all four are tiny.
    EXPECT_LE(maxDifference(sources, expected), c.hasPortrait ? 4 : 2);
  }
}

TEST(FusionFixup, LimitsOvershootAndPullsHighlightGhosts) {
  // In the ghost case frame 1 is at level 255, where the pull is almost full, so a ghost of 129
  // gives a weight of 128 / 256 and luma moves half way to frame 1. Chroma moves half way to frame
  // 0 once for each pixel of its 2 x 2 block, which keeps (1/2)^4 = 1/16 of the difference. A
  // weight of 64 / 256 keeps (3/4)^4 = 81/256. Limiting to a bound yields 255/256 of it, because
  // its weights add up to 255 and are divided by 256.
  const struct {
    const char* what;
    int mode;
    std::array<int, 3> darkestSecondBrightest;
    int fused, ghost;
    double luma, chromaKept;
  } cases[] = {
      {"between the frames", 0, {2000, 5000, 12000}, 7000, 0, 7000, 1},
      {"below the darkest", 0, {9000, 16383, 16383}, 7000, 0, 9000 * 255 / 256.0, 1},
      {"below it, but no highlight", 0, {3000, 5000, 12000}, 2000, 0, 2000 * 255 / 256.0, 1},
      {"above the brightest", 0, {10, 20, 40}, 900, 0, 40, 1},
      {"ghost", 0, {1280, 16383, 16383}, 7000, 129, 7000 + 9383 / 2.0, 1 / 16.0},
      {"ghost, but no highlight", 0, {1280, 5000, 16383}, 7000, 255, 7000, 1},
      {"half the pull", 8201, {1280, 16383, 16383}, 7000, 129, 7000 + 9383 / 4.0, 81 / 256.0},
      {"chroma only", 479, {1280, 16383, 16383}, 7000, 129, 7000, 1 / 16.0},
      {"half way up the ramp", 484, {1280, 16383, 16383}, 7000, 129, 7000, 81 / 256.0},
      {"below the ramp", 484, {960, 16383, 16383}, 7000, 255, 7000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedRun run(c.mode);
    const auto luma = [](int value) { return filled({10, 2}, CV_16SC1, value); };
    const auto chroma = [](int value) { return filled({5, 1}, CV_16SC1, value); };
    const auto& [y0, y1, y3] = c.darkestSecondBrightest;
    const zvk::Mat y = luma(c.fused), u = chroma(9000), v = chroma(7000);
    ResultYFix_UV(y, {luma(y0), luma(y1), luma(0), luma(y3)}, 14, filled({10, 2}, CV_8UC1, c.ghost),
                  u, v, chroma(8000), chroma(7500));
    for (const int x : {0, 9}) {
      EXPECT_NEAR(y.at<int16_t>(1, x), c.luma, 1);
      EXPECT_NEAR(u.at<int16_t>(0, x / 2), 8000 + 1000 * c.chromaKept, 1);
      EXPECT_NEAR(v.at<int16_t>(0, x / 2), 7500 - 500 * c.chromaKept, 1);
    }
  }
}

// The fix-up written out pixel by pixel in row-major order from its rules, with the curves as
// single-precision tables, on planes of an odd size whose chroma is half of it rounded down.
TEST(FusionFixup, FollowsItsRulesExactlyInEveryMode) {
  // The curve is a Gaussian on one side of the centre and 1 on the other. The divisor is 28 *
  // sqrt(2), which makes it the same curve as gauss with sigma 28.
  const auto table = [](int centre, bool fallsBelow) {
    std::array<float, 256> curve;
    for (int k = 0; k < 256; ++k) {
      const float x = static_cast<float>(k - centre) / 39.59798f;
      curve[k] = (k < centre) == fallsBelow ? std::exp(-x * x) : 1.0f;
    }
    return curve;
  };
  // g1 is 1 up to level 146 and fades above it; g0 fades below 96 and is 1 from there on.
  const std::array<float, 256> g1 = table(146, false), g0 = table(96, true);
  const struct {
    int mode;
    bool pullsLuma, ramp;
    float factor;
  } cases[] = {{1533, true, false, 1},
               {8201, true, false, 0.5f},
               {479, false, false, 1},
               {484, false, true, 1},
               {12309, false, true, 1}};
  const cv::Size size(19, 7), half(9, 3);
  // The darkest frame mostly low, where the ramp is; the fused value sometimes equal to a bound.
  cv::Mat_<uint16_t> y0 = randomImage(size, CV_16UC1, 0, 2200, 1);
  randomImage({size.width, 3}, CV_16UC1, 0, kWhite14 + 1, 2).copyTo(y0.rowRange(0, 3));
  const cv::Mat_<uint16_t> y1 = randomImage(size, CV_16UC1, 0, kWhite14 + 1, 3);
  const cv::Mat_<uint16_t> y3 = randomImage(size, CV_16UC1, 0, kWhite14 + 1, 4);
  cv::Mat_<uint16_t> fused = randomImage(size, CV_16UC1, 0, kWhite14 + 1, 5);
  for (int r = 0; r < size.height; ++r) {
    // A value equal to its bound must not be limited by it: mixing 2000 with itself would give
    // (255 * 2000 + 128) >> 8 = 1992.
    fused(r, 0) = y0(r, 0);
    fused(r, 1) = y3(r, 1);
  }
  const cv::Mat_<uint8_t> ghosts = randomImage(size, CV_16SC1, -128, 256, 6);
  const cv::Mat_<uint16_t> u = randomImage(half, CV_16UC1, 0, kWhite14 + 1, 7),
                           v = randomImage(half, CV_16UC1, 0, kWhite14 + 1, 8),
                           u0 = randomImage(half, CV_16UC1, 0, kWhite14 + 1, 9),
                           v0 = randomImage(half, CV_16UC1, 0, kWhite14 + 1, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const ScopedRun run(c.mode);
    cv::Mat_<uint16_t> yf = fused.clone(), uf = u.clone(), vf = v.clone();
    for (int r = 0; r < size.height; ++r) {
      for (int x = 0; x < size.width; ++x) {
        int f = yf(r, x);
        const int a0 = y0(r, x), a1 = y1(r, x), a3 = y3(r, x);
        if (a0 > f) {
          // The brighter frame 1 is, the more the darkest frame's value replaces the fused one.
          // Below level 147 a is 255 and the fused value stays, but for the loss of 1/256.
          const auto a = static_cast<int>(g1[a1 >> 6] * 255);
          f = ((255 - a) * a0 + a * f + 128) >> 8;
        }
        // Tests the value the first limit left, so the order of the two matters.
        if (a3 < f) {
          const auto b = static_cast<int>(g0[a3 >> 6] * 255);
          f = ((255 - b) * a3 + b * f + 128) >> 8;
        }
        // Zero unless frame 1 is above level 146, so ghosts elsewhere change nothing.
        const float g = 1 - g1[a1 >> 6];
        float t = 1;
        // The ramp rises from 0 at 960 to 1 at 1600; 1280 gives 0.5.
        if (c.ramp) t = a0 < 960 ? 0.0f : a0 >= 1600 ? 1.0f : static_cast<float>(a0 - 960) / 640;
        // Truncated, and at most 254 even for a ghost of 255, since g stays just below 1.
        const auto w = static_cast<int>(c.factor * t * g * static_cast<float>(ghosts(r, x)));
        if (c.pullsLuma) f = ((256 - w) * f + w * a1 + 128) >> 8;
        yf(r, x) = static_cast<uint16_t>(f);
        // The last row and column of the odd size have luma but no chroma sample.
        if (r / 2 >= half.height || x / 2 >= half.width) continue;
        // The four pixels of a block mix into this sample in turn, each with its own w and a
        // rounding, so another order of pixels could give another result.
        uf(r / 2, x / 2) = (u0(r / 2, x / 2) * w + (256 - w) * uf(r / 2, x / 2) + 128) >> 8;
        vf(r / 2, x / 2) = (v0(r / 2, x / 2) * w + (256 - w) * vf(r / 2, x / 2) + 128) >> 8;
      }
    }
    // Fresh copies for each mode, since the fix-up writes into its planes.
    const zvk::Mat outY = owned(fused), outU = owned(u), outV = owned(v);
    ResultYFix_UV(outY, {owned(y0), owned(y1), owned(fused), owned(y3)}, 14, zvk::zvkView(ghosts),
                  outU, outV, owned(u0), owned(v0));
    EXPECT_EQ(maxDifference(cvView(outY), yf), 0);
    EXPECT_EQ(maxDifference(cvView(outU), uf), 0);
    EXPECT_EQ(maxDifference(cvView(outV), vf), 0);
  }
}

TEST(HdrFusion, RecoversHighlightsLiftsShadowsAndKeepsGreyNeutral) {
  const ScopedRun run(1533);
  const Scene scene({512, 384});
  const zvk::Mat reference = expose(scene.radiance, 0);
  const zvk::Mat result = Brackets(scene.radiance).fuse();
  const cv::Mat fused = cvView(result);

  // One channel, three times as wide, so that comparing the radiance gives a mask for each sample.
  const cv::Mat sign = scene.radiance(scene.highlight).reshape(1);
  // A mean equal to the limit means that every green sample is clipped: the reference holds no
  // stripes here, and any contrast in the result comes from the darker frames.
  ASSERT_EQ(cv::mean(cvView(reference)(scene.highlight))[1], kWhite14);
  const double darkStripes = cv::mean(fused(scene.highlight).reshape(1), sign < 2.5)[0];
  const double brightStripes = cv::mean(fused(scene.highlight).reshape(1), sign > 5.5)[0];
  EXPECT_GT(brightStripes, 1.3 * darkStripes);
  EXPECT_LT(brightStripes, kWhite14);

  // The darkest grey has to come out at least 1.3 times as bright as in the reference; each
  // further grey only has to be brighter than the one before, which relies on their order in the
  // scene.
  double previous = 1.3 * scene.greys[0].bgr[1] * kWhite14;
  for (const Patch& grey : scene.greys) {
    const cv::Scalar mean = cv::mean(fused(grey.area));
    EXPECT_NEAR(mean[0] / mean[1], 1, 0.01);
    EXPECT_NEAR(mean[2] / mean[1], 1, 0.01);
    EXPECT_GT(mean[1], previous);
    previous = mean[1];
  }
}

TEST(HdrFusion, TakesThePortraitFromTheReferenceAndDropsGhostedFrames) {
  const ScopedRun run(1533);
  const cv::Size size(128, 96);
  Brackets dim(cv::Mat(size, CV_32FC3, cv::Scalar::all(0.05)));
  // Element 1 of a row is the green of its first pixel. The reference has 0.05 * 16383 = 819 here,
  // and the brightest frame lifts the result above 1310 until the portrait mask holds it at the
  // reference.
  EXPECT_GT(dim.fuse().at<int16_t>(48, 1), 0.08 * kWhite14);
  dim.portrait = filled({16, 12}, CV_8UC1, 255);
  EXPECT_NEAR(dim.fuse().at<int16_t>(48, 1), 0.05 * kWhite14, 15);

  // A bright wall, which frame 1 carries, and something that passed only through that frame.
  cv::Mat wall(size, CV_32FC3, cv::Scalar::all(1.2));
  Brackets bright(wall);
  // Drawn after the first brackets have made their own planes, so only the second set contains the
  // patch.
  wall(cv::Rect(56, 40, 16, 16)).setTo(0.8);
  const Brackets passing(wall);
  // Luma is enough, because wall and patch are both grey and have the same neutral chroma.
  bright.y[1] = passing.y[1];
  bright.maxLuma[1] = passing.maxLuma[1];
  const auto trace = [&] {
    const zvk::Mat fused = bright.fuse();
    // Blue of pixels 54 and 58, on either side of the patch's left edge at 56. The ghost mask set
    // below covers both, so frame 1 is dropped across the whole edge.
    return std::abs(fused.at<int16_t>(48, 3 * 54) - fused.at<int16_t>(48, 3 * 58));
  };
  const int ghost = trace();
  bright.otherGhosts = rectangleMask(size, {32, 16, 64, 64});
  EXPECT_LT(trace(), ghost / 10);
}

TEST(HdrFusion, DoesNotDependOnTheThreadCountAndLogsItsSteps) {
  ScopedRun run(400);
  run.param.ai_work_mode = run.param.enable_skyseg = run.param.enable_skylum = 1;
  const cv::Size size(450, 302);
  Brackets brackets(Scene::textured(size).radiance * 4);
  brackets.highlightGhosts = owned(randomImage(size, CV_8UC1, 0, 256));
  brackets.portrait = rectangleMask({100, 75}, {30, 30, 30, 45});
  brackets.sky = rectangleMask({100, 75}, {0, 0, 100, 20});
  const zvk::Mat parallel = brackets.fuse();

  // Limits the count for the second run only; the first has already finished with the default.
  const ScopedCpuCount one(1);
  const LogCapture log;
  // Raised after the first run, so that each expected line is logged once. The ScopedRun sets the
  // level back to 0.
  setLogLevel(kLogSteps);
  testing::internal::CaptureStdout();
  const zvk::Mat serial = brackets.fuse();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(maxDifference(cvView(serial), cvView(parallel)), 0);
  for (const char* line : {"calc_weight_mask begin", "ResultYFix end", "module_name:UV Fusion",
                           "maxlevel=8,level=03,fa="}) {
    EXPECT_EQ(log.count(line), 1) << line;
  }
}

TEST(HdrFusion, TakesImagesSmallerThanItsFilters) {
  const ScopedRun run(400);
  // Down to 2 x 2, whose chroma planes are a single sample, and a strip that is small in one
  // direction only.
  for (const cv::Size size : {cv::Size(2, 2), cv::Size(4, 6), cv::Size(16, 8), cv::Size(900, 2)}) {
    Brackets brackets(cv::Mat(size, CV_32FC3, cv::Scalar::all(0.1)));
    brackets.portrait = brackets.sky = filled({3, 3}, CV_8UC1, 255);
    // The portrait mask covers the whole image, so the flat scene should come out near its
    // reference exposure, 0.1 * 16383 = 1638.
    EXPECT_NEAR(brackets.fuse().at<int16_t>(1, 1), 0.1 * kWhite14, 30) << size;
  }
}

}  // namespace
}  // namespace zephyl::test
