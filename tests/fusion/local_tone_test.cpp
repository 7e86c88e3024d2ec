#include "fusion/local_tone.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "fusion/coding_curves.h"
#include "fusion/portrait_tone.h"
#include "raw/preview_curve.h"
#include "runstate/log.h"
#include "support/environment.h"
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

TEST(PortraitTone, CurveLiftsEachBandWithinItsLimit) {
  const ScopedRun run(465);
  const struct {
    int now, before, lifted;
  } cases[] = {{128, 192, 192}, {128, 900, 307}, {640, 900, 768}, {384, 300, 0}, {384, 1016, 0}};
  setLogLevel(kLogSteps);
  for (const auto& c : cases) {
    const LogCapture log;
    const zvk::Mat thumbnail = filled({20, 8}, CV_16SC1, c.now);
    restorePortraitCurve(thumbnail, rectangleMask({20, 8}, {0, 0, 10, 8}),
                         filled({20, 8}, CV_16UC1, c.before));
    const auto blended = [&](int share) {
      return c.lifted ? (share * c.lifted + (255 - share) * c.now) / 256 : c.now;
    };
    EXPECT_NEAR(thumbnail.at<int16_t>(0, 0), blended(191), 1) << c.before;
    EXPECT_NEAR(thumbnail.at<int16_t>(0, 19), blended(64), 1) << c.before;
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
    restorePortraitMean(thumbnail, rectangleMask({4, 4}, {0, 0, 2, 4}),
                        filled({4, 4}, CV_16UC1, c.before));
    EXPECT_NEAR(thumbnail.at<int16_t>(0, 0), c.now * c.gain * 255 / 256, 1.5) << c.before;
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
