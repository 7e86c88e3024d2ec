#include "fusion/local_tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "fusion/coding_curves.h"
#include "fusion/portrait_tone.h"
#include "fusion/tone_curve.h"
#include "fusion/tone_tables.h"
#include "raw/preview_curve.h"
#include "runstate/log.h"
#include "support/environment.h"
#include "support/pictures.h"
#include "support/platform_spy.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

struct ToneMapping {
  // The gain that an image of one grey value gets.
  double gainOfFlat(int value, cv::Size size = {64, 48}) const {
    const zvk::Mat bgr = filled(size, CV_16SC3, cv::Scalar::all(value));
    EXPECT_EQ(apply(bgr), kOk);
    return (bgr.at<int16_t>(size.height - 1, 3 * size.width - 1) + 1e-9) / (value + 1e-9);
  }

  Status apply(const zvk::Mat& bgr) const {
    return bgr_dro(bgr, QBP_RGGB, 14, strength, 20, sky, portrait, before, {.ev_offset = evOffset});
  }

  int strength = 30;
  float evOffset = 0;
  zvk::Mat sky = {}, portrait = {}, before = {};
};

TEST(LocalTone, LiftsShadowsAndKeepsHighlightsAndColours) {
  const Scene scene({512, 384});
  const zvk::Mat before = expose(scene.radiance, 0);
  const zvk::Mat after = before.clone();
  ASSERT_EQ(ToneMapping().apply(after), kOk);

  const auto gainOf = [&](cv::Rect area, int channel = 1) {
    return cv::mean(cvView(after)(area))[channel] / cv::mean(cvView(before)(area))[channel];
  };
  EXPECT_GT(gainOf(scene.greys[0].area), 1.3);
  EXPECT_NEAR(gainOf(scene.greys[5].area), 1, 0.01);
  for (const Patch& patch : scene.colours)
    EXPECT_NEAR(gainOf(patch.area, 0) / gainOf(patch.area, 2), 1, 0.01);
}

TEST(LocalTone, FlatBlackWhiteOddAndTinyImages) {
  const ToneMapping mapping;
  EXPECT_GT(mapping.gainOfFlat(200), 1.5);
  for (const int value : {0, kWhite14, 32767}) EXPECT_EQ(mapping.gainOfFlat(value), 1) << value;
  EXPECT_GT(mapping.gainOfFlat(200, {9, 11}), 1.5);
  // No thumbnail at all, and one that the module refuses.
  EXPECT_EQ(mapping.gainOfFlat(200, {2, 2}), 1);
  EXPECT_EQ(mapping.gainOfFlat(200, {64, 44}), 1);
}

TEST(LocalTone, LeavesTheSky) {
  const zvk::Mat bgr = filled({64, 192}, CV_16SC3, cv::Scalar::all(200));
  ASSERT_EQ((ToneMapping{.sky = rectangleMask({16, 48}, {0, 0, 16, 24})}.apply(bgr)), kOk);
  EXPECT_NEAR(bgr.at<int16_t>(0, 0), 200, 2);
  EXPECT_NEAR(bgr.at<int16_t>(191, 0), 200 * ToneMapping().gainOfFlat(200), 2);
}

TEST(LocalTone, ExposureOffsetIsAGammaOnTheThumbnail) {
  constexpr int kGrey = 2048;
  const double code = (previewToneCurve()[kGrey / 8] >> 4) / 1023.0;
  for (const auto& [offset, gamma] :
       {std::pair{0.0005f, 1.0}, {1.0f, 1.16}, {3.0f, 1.5}, {9.0f, 1.5}, {-4.0f, 1 / 1.5}}) {
    const double expected = linearisationCurve()[std::lround(1023 * std::pow(code, 1 / gamma))];
    // With an odd thumbnail the offset is all that acts.
    EXPECT_NEAR(ToneMapping{.evOffset = offset}.gainOfFlat(kGrey, {12, 12}), expected / (kGrey / 2),
                0.01)
        << offset;
  }
}

// The tone step written out: the thumbnail of each 4 x 4 block, the module run on it (on a copy,
// blended back by the smoothed sky when there is a sky), the exposure offset's gamma, the gain
// map with its limits, OpenCV's linear resize, and the rounded gain on every sample.
cv::Mat expectedTone(const cv::Mat& bgr, int strength, int contrast, const cv::Mat& sky,
                     float evOffset) {
  const cv::Size thumb(bgr.cols / 4, bgr.rows / 4);
  cv::Mat_<uint16_t> linear(thumb), coded(thumb);
  for (int r = 0; r < thumb.height; ++r) {
    for (int c = 0; c < thumb.width; ++c) {
      const cv::Scalar sums = cv::sum(bgr(cv::Rect(4 * c, 4 * r, 4, 4)));
      const double largest = std::max({sums[0], sums[1], sums[2]});
      const int s = static_cast<int>(sums[0] + sums[1] + sums[2] + 5 * largest) >> 8;
      linear(r, c) = static_cast<uint16_t>(std::min(s, 4095));
      coded(r, c) = static_cast<uint16_t>(previewToneCurve()[linear(r, c) >> 2] >> 4);
    }
  }
  const zvk::Mat mapped = owned(coded);
  EXPECT_NE(run_dro_image(nullptr, mapped, strength, contrast), kOutOfMemory);
  if (sky.empty()) {
    cvView(mapped).copyTo(coded);
  } else {
    cv::Mat kept;
    cv::boxFilter(sky, kept, -1, {17, 17}, {-1, -1}, true, cv::BORDER_REFLECT_101);
    for (int r = 0; r < thumb.height; ++r) {
      for (int c = 0; c < thumb.width; ++c) {
        const int s = kept.at<uint8_t>(r, c);
        coded(r, c) = static_cast<uint16_t>(
            (coded(r, c) * s + (256 - s) * cvView(mapped).at<uint16_t>(r, c)) >> 8);
      }
    }
  }

  std::vector<uint16_t> bend(1024);
  std::iota(bend.begin(), bend.end(), uint16_t{0});
  int lowest = 128;
  const float f = std::clamp(1 + 0.3f * evOffset, 0.1f, 1.9f);
  if (std::abs(evOffset) > 0.001 && std::abs(f - 1) > 0.001) {
    const auto m = static_cast<int>(55.555557f * f - 55.555557f);
    const double v = f >= 1.9f || m >= 50 ? 0.5 : m < 0 ? 1 / (1 - 0.01 * m) - 1 : 0.01 * m;
    calc_mid_tone_table(bend.data(), 10, std::clamp(static_cast<float>(v) + 1, 0.5f, 2.0f));
    lowest = 16;
  }
  cv::Mat_<int16_t> gain(thumb);
  for (int r = 0; r < thumb.height; ++r) {
    for (int c = 0; c < thumb.width; ++c) {
      const int m = linear(r, c);
      gain(r, c) = static_cast<int16_t>(
          m == 0 ? 128
                 : std::clamp((linearisationCurve()[bend[coded(r, c)]] << 7) / m, lowest, 4096));
    }
  }
  cv::Mat_<int16_t> full;
  cv::resize(gain, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat out = bgr.clone();
  out.forEach<cv::Vec3w>([&](cv::Vec3w& pixel, const int* at) {
    for (int k = 0; k < 3; ++k) {
      pixel[k] = static_cast<uint16_t>(std::min((full(at[0], at[1]) * pixel[k] + 64) >> 7, 32767));
    }
  });
  return out;
}

// Textured frames with black blocks, clipped ones and samples beyond the 14-bit range, whose
// thumbnails are odd (the module refuses them, so the gain is the coding's round trip) or even,
// with and without a sky, and exposure offsets on both sides of each bound of their rule.
TEST(LocalTone, FollowsItsStepsExactly) {
  struct Case {
    cv::Size size;
    float evOffset;
    bool sky;
  };
  const Case cases[] = {{{52, 44}, 0, false},    {{52, 44}, 0.005f, false}, {{52, 44}, 1, false},
                        {{52, 44}, 2.9f, false}, {{52, 44}, 3, false},      {{52, 44}, -1, false},
                        {{52, 44}, -4, false},   {{96, 80}, 0, false},      {{96, 80}, 0, true},
                        {{96, 80}, -1, true}};
  for (const auto& [size, evOffset, withSky] : cases) {
    cv::Mat bgr = randomImage(size, CV_16UC3, 0, 9000, 21);
    bgr.forEach<cv::Vec3w>([](cv::Vec3w& pixel, const int* at) {
      for (int k = 0; k < 3; ++k) pixel[k] = static_cast<uint16_t>(pixel[k] * (at[1] + 1) / 60);
    });
    bgr(cv::Rect(0, 0, 8, 4)).setTo(0);                                  // blocks of black
    bgr(cv::Rect(size.width - 8, 0, 8, 8)).setTo(kWhite14);              // clipped
    bgr(cv::Rect(size.width - 4, 8, 4, 4)).setTo(30000);                 // past the 14-bit range
    bgr(cv::Rect(8, size.height - 4, 4, 4)).setTo(cv::Scalar(3, 2, 1));  // nearly black
    const cv::Mat sky =
        withSky ? cvView(rectangleMask(size / 4, {0, 0, size.width / 4, 6})).clone() : cv::Mat();
    const cv::Mat expected = expectedTone(bgr, 30, 20, sky.empty() ? sky : sky.clone(), evOffset);

    const zvk::Mat image = owned(bgr);
    const zvk::Mat skyMask = sky.empty() ? zvk::Mat() : owned(sky);
    ASSERT_EQ(bgr_dro(image, QBP_RGGB, 14, 30, 20, skyMask, {}, {}, {.ev_offset = evOffset}), kOk);
    EXPECT_EQ(maxDifference(cvView(image), expected), 0)
        << size << " " << evOffset << " " << withSky;
  }
}

TEST(LocalTone, OnlyOneModeCorrectsThePortrait) {
  const ToneMapping mapping{.portrait = filled({16, 12}, CV_8UC1, 255),
                            .before = filled({16, 12}, CV_16UC1, 700)};
  const double plain = ToneMapping().gainOfFlat(800);
  EXPECT_EQ(mapping.gainOfFlat(800), plain);
  const ScopedRun run(465);
  EXPECT_GT(mapping.gainOfFlat(800), 1.5 * plain);
  // A face that was darker before the fusion is not lifted by the curve but brought down by the
  // mean: by a fifth at most of its coded level, which is more of its linear one.
  const ToneMapping darker{.portrait = mapping.portrait, .before = filled({16, 12}, CV_16UC1, 60)};
  const double lowered = darker.gainOfFlat(800);
  EXPECT_LT(lowered, 0.95 * plain);
  EXPECT_GT(lowered, 0.6 * plain);
}

float gauss(int x, float width) { return std::exp(-(x / width) * (x / width)); }

// The pixels measured for the portrait: not clipped before, and well inside the mask.
bool measured(int before, int inside) { return before <= 1015 && inside >= 33; }

// The curve step written out: per band of 8-bit levels, the ratio of the levels before to those
// now, held to the band's limit; a spline through the lifted band centres; the mask smoothed and
// halved towards its outside.
cv::Mat_<uint16_t> curveRestored(cv::Mat_<uint16_t> now, const cv::Mat& portrait,
                                 const cv::Mat_<uint16_t>& before) {
  now = now.clone();
  double sums[4][2] = {};
  for (int y = 0; y < now.rows; ++y) {
    for (int x = 0; x < now.cols; ++x) {
      const int level = now(y, x) >> 2;
      if (!measured(before(y, x), portrait.at<uint8_t>(y, x)) || level % 64 == 0) continue;
      sums[level % 256 / 64][0] += before(y, x) >> 2;
      sums[level % 256 / 64][1] += level;
    }
  }
  const double limits[4] = {2.4, 1.8, 1.2, 1.2};
  double lifts[4], strongest = 0;
  for (int band = 0; band < 4; ++band) {
    lifts[band] =
        std::clamp(sums[band][1] > 0 ? sums[band][0] / sums[band][1] : 1.0, 1.0, limits[band]);
    strongest = std::max(strongest, lifts[band]);
  }
  if (strongest <= 1.0001) return now;
  ToneCurve curve(1023);
  for (int band = 0; band < 4; ++band) {
    const int centre = 128 + 256 * band;
    curve.add_point(centre, static_cast<int>(centre * lifts[band]));
  }
  std::vector<uint16_t> table(1024);
  curve.build_lut(table.data());
  cv::Mat smoothed;
  cv::boxFilter(portrait, smoothed, -1, {5, 5}, {-1, -1}, true, cv::BORDER_REFLECT_101);
  for (int y = 0; y < now.rows; ++y) {
    for (int x = 0; x < now.cols; ++x) {
      const int q = (smoothed.at<uint8_t>(y, x) + 128) >> 1;
      now(y, x) = static_cast<uint16_t>((q * table[now(y, x)] + (255 - q) * now(y, x)) >> 8);
    }
  }
  return now;
}

// The mean step written out: one gain from the measured pixels held to 0.8..1.2, applied inside
// the mask less towards the highlights, half as far when it lifts.
cv::Mat_<uint16_t> meanRestored(cv::Mat_<uint16_t> now, const cv::Mat& portrait,
                                const cv::Mat_<uint16_t>& before) {
  now = now.clone();
  double sumBefore = 0, sumNow = 0;
  for (int y = 0; y < now.rows; ++y) {
    for (int x = 0; x < now.cols; ++x) {
      if (!measured(before(y, x), portrait.at<uint8_t>(y, x))) continue;
      sumBefore += before(y, x) >> 2;
      sumNow += now(y, x) >> 2;
    }
  }
  const double g = std::clamp(sumNow > 0 ? sumBefore / sumNow : 1.0, 0.8, 1.2);
  for (int y = 0; y < now.rows; ++y) {
    for (int x = 0; x < now.cols; ++x) {
      const int inside = portrait.at<uint8_t>(y, x);
      if (inside == 0) continue;
      const int f = std::min(static_cast<int>(g * now(y, x)), 1023);
      const float highlight = f >> 2 < 192 ? 1.0f : gauss((f >> 2) - 192, 33.941124f);
      const float w = highlight * static_cast<float>(inside) * (g > 1.001 ? 0.5f : 1.0f);
      const auto u = static_cast<int>(255.0f - w);
      now(y, x) = static_cast<uint16_t>(((255 - u) * f + u * now(y, x)) >> 8);
    }
  }
  return now;
}

// A thumbnail, a pre-fusion gray and a mask with every value: a ramp of codes across each band and
// its borders, levels before spread on both sides of the clipped limit, and a mask from 0 to 255.
struct PortraitFixture {
  explicit PortraitFixture(double ratio, int offset = 0) {
    const cv::Size size(40, 32);
    now.create(size);
    before.create(size);
    mask.create(size, CV_8UC1);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const int code = (x * 32 + y) % 1024;
        now(y, x) = static_cast<uint16_t>(code);
        before(y, x) = static_cast<uint16_t>(
            std::clamp(static_cast<int>(code * ratio) + offset + (x + y) % 7 - 3, 0, 1023));
        mask.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 7 + y * 13) % 256);
      }
    }
    before(0, 1) = 1015;
    before(0, 2) = 1016;
    mask.at<uint8_t>(0, 3) = 32;
    mask.at<uint8_t>(0, 4) = 33;
    mask.at<uint8_t>(0, 5) = 1;
  }
  cv::Mat_<uint16_t> now, before;
  cv::Mat mask;
};

// The steps on flat thumbnails and on textured ones, against their rules written out: with the
// portrait brighter before, by band ratios within and past their limits, darker before, and just
// around the 1.0001 that switches the curve on.
TEST(PortraitTone, CurveAndMeanFollowTheirRulesExactly) {
  const ScopedRun run(465);
  setLogLevel(kLogSteps);
  const struct {
    double ratio;
    int offset;
  } cases[] = {{1, 0}, {1.5, 0}, {3, 0}, {0.5, 0}, {1, 40}, {1, 4}, {0.7, 300}, {1.19, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " " << c.offset);
    const PortraitFixture fixture(c.ratio, c.offset);
    const LogCapture log;
    zvk::Mat thumbnail = owned(fixture.now);
    const cv::Mat_<uint16_t> curved = curveRestored(fixture.now, fixture.mask, fixture.before);
    restorePortraitCurve(thumbnail, owned(fixture.mask), owned(fixture.before));
    EXPECT_EQ(maxDifference(cvView(thumbnail), curved), 0);
    EXPECT_EQ(log.count("gray_spline_x"), maxDifference(curved, fixture.now) > 0 ? 4 : 0);

    const cv::Mat_<uint16_t> expected = meanRestored(curved, fixture.mask, fixture.before);
    restorePortraitMean(thumbnail, owned(fixture.mask), owned(fixture.before));
    EXPECT_EQ(maxDifference(cvView(thumbnail), expected), 0);
  }
}

TEST(PortraitTone, CurveLiftsEachBandWithinItsLimit) {
  const ScopedRun run(465);
  const struct {
    int now, before, lifted;
  } cases[] = {{128, 192, 192}, {128, 900, 307},
               {640, 900, 768}, {800, 1012, 959},  // the top band, held to 1.2
               {384, 300, 0},   {384, 1016, 0}};
  setLogLevel(kLogSteps);
  for (const auto& c : cases) {
    const LogCapture log;
    const zvk::Mat thumbnail = filled({20, 8}, CV_16SC1, c.now);
    const zvk::Mat mask = rectangleMask({20, 8}, {0, 0, 10, 8});
    const zvk::Mat before = filled({20, 8}, CV_16UC1, c.before);
    const cv::Mat expected =
        curveRestored(cvView(thumbnail).clone(), cvView(mask).clone(), cvView(before));
    restorePortraitCurve(thumbnail, mask, before);
    const auto blended = [&](int share) {
      return c.lifted ? (share * c.lifted + (255 - share) * c.now) / 256 : c.now;
    };
    EXPECT_NEAR(thumbnail.at<int16_t>(0, 0), blended(191), 1) << c.before;
    EXPECT_NEAR(thumbnail.at<int16_t>(0, 19), blended(64), 1) << c.before;
    EXPECT_EQ(maxDifference(cvView(thumbnail), expected), 0) << c.before;
    EXPECT_EQ(log.count("gray_spline_x"), c.lifted ? 4 : 0);
  }
}

TEST(PortraitTone, MeanMovesByAFifthAtMostAndSparesHighlights) {
  const struct {
    int now, before;
    double gain;
  } cases[] = {{400, 360, 0.9}, {400, 100, 0.8}, {400, 900, 1.1}, {940, 1012, 1.001}};
  for (const auto& c : cases) {
    const zvk::Mat thumbnail = filled({4, 4}, CV_16SC1, c.now);
    const zvk::Mat mask = rectangleMask({4, 4}, {0, 0, 2, 4});
    const zvk::Mat before = filled({4, 4}, CV_16UC1, c.before);
    const cv::Mat expected = meanRestored(cvView(thumbnail).clone(), cvView(mask), cvView(before));
    restorePortraitMean(thumbnail, mask, before);
    EXPECT_NEAR(thumbnail.at<int16_t>(0, 0), c.now * c.gain * 255 / 256, 1.5) << c.before;
    EXPECT_EQ(maxDifference(cvView(thumbnail), expected), 0) << c.before;
    EXPECT_EQ(thumbnail.at<int16_t>(0, 3), c.now);
  }
}

TEST(LocalTone, EveryFailedAllocationIsReportedAndChangesNothing) {
  const zvk::Mat bgr = filled({32, 32}, CV_16SC3, cv::Scalar::all(200));
  for (int skip = 0;; ++skip) {
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc, skip);
    const Status status = ToneMapping().apply(bgr);
    EXPECT_EQ(spy.liveBlocks(), 0) << skip;
    if (spy.failedCalls() == 0) {
      EXPECT_GT(skip, 10);
      break;
    }
    ASSERT_EQ(status, kOutOfMemory) << skip;
    ASSERT_EQ(bgr.at<int16_t>(0, 0), 200) << skip;
  }
}

}  // namespace
}  // namespace zephyl::test
