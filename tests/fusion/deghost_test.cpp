/*
 * Tests how moving objects are found between two thumbnails, and how the result becomes per-frame
 * blending weights. Pair drives both detectors on simple pictures for behaviour they share:
 * limits, clean-up, highlight ghosts and failed allocations. SingleScaleSteps and
 * checkPyramidSteps rebuild the detectors step by step with OpenCV, and the masks must then match
 * bit for bit, so a change to the order of steps or to a rounding in the detectors has to be
 * repeated here. The remaining tests do the same for the difference maps, the ghost weights and
 * the colour masks.
 */
#include "fusion/deghost.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "fusion/colour_masks.h"
#include "fusion/ghost_difference.h"
#include "fusion/ghost_weights.h"
#include "fusion/guided_filter.h"
#include "imgcore/mask_morphology.h"
#include "support/pictures.h"
#include "support/platform_spy.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

// The odd width matters: half size is 80 x 60, so the enlargement back to 161 columns is not by
// exactly 2, and the pyramid levels of 81 and 41 columns need cropping after pyrUp.
const cv::Size kThumb(161, 120);
const cv::Rect kObject(40, 30, 40, 40);

enum Detector { kSingleScale, kPyramid };

// Two thumbnails; the second is the reference.
struct Pair {
  // Both pictures start out uniform and equal, so the difference is 0 except where a test paints
  // something.
  explicit Pair(int level = 100)
      : frame(kThumb, CV_8UC1, level), reference(kThumb, CV_8UC1, level) {}

  Status detect(Detector detector, int refId = 1) {
    const std::vector<zvk::Mat> thumbs = {zvk::zvkView(frame), zvk::zvkView(reference)};
    // The pyramid detector adds to the count it is given, so each run has to start from 0. The
    // single-scale detector has no such output and leaves it at 0.
    highlightPixels = 0;
    if (detector == kSingleScale) {
      return calc_ghost_area(thumbs, {ev, 0}, {crop, crop}, ghosts, highlights, refId, gain);
    }
    // The same thumbnails serve as the plain and as the brightness-matched frames, so the test for
    // missing data in the plain frame adds nothing here.
    return calc_ghost_area_pyramid(thumbs, thumbs, {ev, 0}, {crop, crop}, ghosts, highlights, refId,
                                   &highlightPixels, gain);
  }

  static double share(const zvk::Mat& mask, cv::Rect area = {{}, kThumb}) {
    // Counts nonzero pixels, so the soft edges left by the enlargement count as marked too.
    return cv::countNonZero(cvView(mask)(area)) / static_cast<double>(area.area());
  }

  bool finds(Detector detector, cv::Rect area = kObject) {
    EXPECT_EQ(detect(detector), kOk);
    return share(ghosts, area) > 0.9;
  }

  cv::Mat frame, reference;
  float ev = -2;
  float gain = 16;
  OvraRect crop{0, 0, kThumb.width, kThumb.height};
  zvk::Mat ghosts, highlights;
  int highlightPixels = 0;
};

class Deghost : public testing::TestWithParam<Detector> {};
INSTANTIATE_TEST_SUITE_P(BothDetectors, Deghost, testing::Values(kSingleScale, kPyramid));

cv::Mat thumbnailOf(const Frame& frame, const Camera& camera) {
  cv::Mat mean;
  // Averages the RAW pixels of each block into one grey value, then scales it to the exposure of a
  // shot at ev 0. With a black level of 100, a mean of 300 at ev -1 becomes (300 - 100) * 2 = 400.
  // The black level must be scaled as well, because convertTo adds its offset after the
  // multiplication.
  cv::resize(frame.raw, mean, kThumb, 0, 0, cv::INTER_AREA);
  mean.convertTo(mean, CV_32F, std::exp2(-frame.shot.ev),
                 -camera.blackLevel * std::exp2(-frame.shot.ev));
  return displayLinear(mean, camera.whiteLevel() - camera.blackLevel);
}

TEST_P(Deghost, CoversAMovedObjectAndNothingOfAStillScene) {
  static const Scene scene = Scene::textured(kThumb * 4);
  const Camera camera{.gain = 16};
  Pair pair;
  const auto shootPair = [&](cv::Rect from, cv::Rect to) {
    const cv::Vec3f white(0.9f, 0.9f, 0.9f);
    pair.frame = thumbnailOf(
        shoot(scene, camera, {.ev = -1, .object = {.area = from, .bgr = white}, .seed = 1}),
        camera);
    pair.reference = thumbnailOf(
        shoot(scene, camera, {.object = {.area = to, .bgr = white}, .seed = 2}), camera);
    ASSERT_EQ(pair.detect(GetParam()), kOk);
  };

  // Without an object the two shots differ only in exposure and noise seed, so what is marked here
  // is noise that got through.
  shootPair({}, {});
  EXPECT_LT(Pair::share(pair.ghosts), 0.01);

  // The areas are in RAW pixels, four to a thumbnail pixel: x 80 and 280 become 20 and 70. Both
  // the place that the object left and the one it reached must be marked.
  shootPair({80, 120, 100, 160}, {280, 120, 100, 160});
  EXPECT_GT(Pair::share(pair.ghosts, {20, 30, 25, 40}), 0.9);
  EXPECT_GT(Pair::share(pair.ghosts, {70, 30, 25, 40}), 0.9);
  EXPECT_EQ(Pair::share(pair.ghosts, {120, 0, 41, 120}), 0);
  EXPECT_EQ(Pair::share(pair.highlights), 0);
}

TEST_P(Deghost, IgnoresDarkFramesInvalidAreasAndSpecks) {
  Pair pair;
  pair.frame(kObject).setTo(160);
  // At -4 the frame is still compared, while at -4.1 it is too dark and yields no ghosts. Under
  // run mode 8201 the single-scale detector drops this limit and the pyramid detector keeps it.
  pair.ev = -4;
  EXPECT_TRUE(pair.finds(GetParam()));
  pair.ev = -4.1f;
  EXPECT_FALSE(pair.finds(GetParam()));
  {
    const ScopedRun run(8201);
    EXPECT_EQ(pair.finds(GetParam()), GetParam() == kSingleScale);
  }

  pair.ev = 0;
  // The crop now starts right of the object, which spans x 40 to 79, so that difference is
  // ignored. The 2 x 2 speck is inside the crop but shrinks to about one pixel at half size, too
  // little to survive the clean-up.
  pair.crop.left = 90;
  pair.frame(cv::Rect(120, 100, 2, 2)).setTo(200);
  ASSERT_EQ(pair.detect(GetParam()), kOk);
  EXPECT_EQ(Pair::share(pair.ghosts), 0);

  // With frame 0 as the reference both detectors succeed without allocating the ghost mask, so a
  // caller must be ready for an empty one.
  pair.ghosts.release();
  ASSERT_EQ(pair.detect(GetParam(), 0), kOk);
  EXPECT_TRUE(pair.ghosts.empty());
}

TEST_P(Deghost, FaintDifferencesCountOnlyBesideSureOnesAndHolesAreFilled) {
  const cv::Rect beside(80, 30, 40, 40), alone(40, 90, 80, 20), hole(50, 40, 20, 20);
  Pair pair;
  pair.frame(kObject).setTo(160);
  pair.frame(hole).setTo(100);
  // A difference of 16 lies between the two thresholds at reference level 100. For the
  // single-scale detector the sure limit is 12 + 8 = 20 and the faint one 6 + 8 = 14; for the
  // pyramid detector they are 18 and 13. The hole has no difference at all and is marked only by
  // the filling.
  for (const cv::Rect faint : {beside, alone}) pair.frame(faint).setTo(116);
  EXPECT_TRUE(pair.finds(GetParam(), beside));
  EXPECT_EQ(Pair::share(pair.ghosts, hole), 1);
  EXPECT_EQ(Pair::share(pair.ghosts, alone), 0);
}

TEST_P(Deghost, AGhostOverClippedPixelsIsAHighlightGhost) {
  const cv::Rect other(130, 30, 25, 40);
  Pair pair;
  pair.reference(kObject).setTo(200);
  pair.reference(other).setTo(200);
  pair.reference(cv::Rect(50, 40, 12, 12)).setTo(255);
  EXPECT_TRUE(pair.finds(GetParam(), other));
  // The decision is made per region: a clipped patch of 12 x 12 turns the whole object into a
  // highlight ghost, while the separate region without clipped pixels stays an ordinary one.
  EXPECT_EQ(Pair::share(pair.highlights, kObject), 1);
  EXPECT_EQ(Pair::share(pair.highlights, other), 0);
  // The object is 20 x 20 = 400 pixels at half size and grows in the clean-up, so the pyramid
  // count exceeds 400. The single-scale run leaves the count at 0.
  EXPECT_EQ(pair.highlightPixels > kObject.area() / 4, GetParam() == kPyramid);
}

TEST_P(Deghost, ReportsEveryFailedAllocation) {
  Pair pair;
  pair.frame(kObject).setTo(160);
  // Fails the first allocation, then the second, and so on. The loop ends with the first run that
  // has fewer allocations than skip asks for, which must succeed, so new allocations in a detector
  // are covered without a change here.
  for (int skip = 0;; ++skip) {
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc, skip);
    const Status status = pair.detect(GetParam());
    ASSERT_EQ(status, spy.failedCalls() > 0 ? kOutOfMemory : kOk) << skip;
    ASSERT_EQ(spy.liveBlocks(), 0);
    if (status == kOk) break;
  }
}

// The largest difference that each test leaves unmarked at reference level r: get_hard_diffMap,
// get_hard_diffMap1 and get_hard_diffMap2.
int hardLimit(int helper, int r, int t, float g) {
  // The allowance is constant below level k, rises with the level up to 247, falls over 248 to 252
  // and is 0 above. With c = 16, level 247 gives 15, level 248 gives 16 * 4 / 8 = 8 and level 253
  // gives 0.
  const auto allowance = [r](int k, int c) {
    if (r < k) return (c * k) >> 8;
    if (r > 252) return 0;
    if (r > 247) return (c * (252 - r)) >> 3;
    return (c * r) >> 8;
  };
  // The comparison has to be in double: 1.1f is slightly more than 1.1, so a gain of 1.1f counts
  // as amplified. Comparing with 1.1f would put that gain on the other side.
  const bool amplified = static_cast<double>(g) > 1.1;
  if (helper == 0) return t + (r >= 128 ? r >> 4 : 8);
  if (helper == 1) return t + allowance(amplified ? 100 : 128, 16);
  // The allowance stops falling at a higher level as the gain rises. At gain 3 and level 0, k is
  // 64 and the limit is 12 - 2 + (8 * 64 >> 8) = 12; at gain 2.5, k is 32 and the limit is 11.
  const int k = g <= 1.5f ? 8 : g <= 2.0f ? 16 : g <= 2.5f ? 32 : 64;
  return (amplified ? t - 2 : t) + allowance(k, amplified ? 8 : 16);
}

// The single-scale detector written out from its steps, with OpenCV's labelling and the mask
// morphology of the image core.
struct SingleScaleSteps {
  static void erode(cv::Mat& mask, int n) {
    MaskErode(mask.data, mask.step, mask.cols, mask.rows, n);
  }
  static void grow(cv::Mat& mask, int n) {
    MaskGrow(mask.data, mask.step, mask.cols, mask.rows, n);
  }

  static cv::Mat labels(const cv::Mat& mask, int connectivity, cv::Mat& stats) {
    cv::Mat labels, centres;
    // Label 0 is the background, so loops over regions start at 1, and the row of stats is the
    // label.
    cv::connectedComponentsWithStats(mask, labels, stats, centres, connectivity, CV_32S);
    return labels;
  }

  static void removeSmall(cv::Mat& mask, int minimum) {
    cv::Mat stats;
    const cv::Mat_<int> label = labels(mask, 8, stats);
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        const int l = label(y, x);
        // A region of exactly the minimum size stays.
        if (l > 0 && stats.at<int>(l, cv::CC_STAT_AREA) < minimum) mask.at<uint8_t>(y, x) = 0;
      }
    }
  }

  // Grows by 2 each candidate that a seed overlaps, and adds it above the last row.
  static void addTouching(const cv::Mat_<int>& seeds, const cv::Mat& seedStats, cv::Mat& mask,
                          const cv::Mat& candidates, bool requireLarge) {
    cv::Mat stats;
    const cv::Mat_<int> candidate = labels(candidates, 8, stats);
    std::vector<bool> touched(stats.rows, false);
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        const int seed = seeds(y, x);
        // The seeds are labels taken before anything was added, so an area added by one call
        // cannot act as a seed in the next. With requireLarge, seeds of fewer than 64 pixels pull
        // in nothing.
        if (seed == 0 || (requireLarge && seedStats.at<int>(seed, cv::CC_STAT_AREA) < 64)) continue;
        touched[candidate(y, x)] = true;
      }
    }
    // Seeds also lie over the candidates' background, which sets entry 0. Left set, it would let
    // the whole background be added.
    touched[0] = false;
    for (int c = 1; c < stats.rows; ++c) {
      if (!touched[c]) continue;
      // Each candidate grows alone in a picture of its own, so its growth does not depend on its
      // neighbours or on what the mask already holds.
      cv::Mat scratch = candidate == c;
      grow(scratch, 2);
      mask.rowRange(0, mask.rows - 1).setTo(255, scratch.rowRange(0, mask.rows - 1));
    }
  }

  // The clean-up that both detectors share. Without `likely` the seeds' own mask, as it is then,
  // serves for it.
  static void cleanUp(cv::Mat& mask, const cv::Mat& faint, const cv::Mat* likely) {
    // Growing and then eroding closes one-pixel gaps first, so that pieces of one object count
    // together when regions under 16 pixels are dropped.
    grow(mask, 1);
    erode(mask, 1);
    removeSmall(mask, 16);
    cv::Mat seedStats;
    // Both calls below use these labels. Labelling again between them would let the faint areas
    // just added reach further candidates.
    const cv::Mat seeds = labels(mask, 8, seedStats);
    addTouching(seeds, seedStats, mask, faint, true);
    // Without likely, the candidates are the mask's own regions, so those that hold a seed simply
    // grow by 2.
    addTouching(seeds, seedStats, mask, likely != nullptr ? *likely : mask.clone(), false);
    // The erosion removes one-pixel links before the growth by 3, which leaves a margin of about 2
    // around what remains. Only then are regions under 64 pixels dropped, so the limit applies to
    // the grown size.
    erode(mask, 1);
    grow(mask, 3);
    removeSmall(mask, 64);
    cv::Mat holeStats;
    // Holes are labelled with 4 neighbours because the mask uses 8: a diagonal chain of mask
    // pixels then closes a hole instead of leaking.
    const cv::Mat_<int> holes = labels(mask == 0, 4, holeStats);
    // At 80 x 60 the limit is 4800 / 8 = 600 pixels. Each background region up to that size is
    // filled, including one cut off at the border; a larger one counts as the surroundings.
    const int limit = static_cast<int>(mask.total() / 8);
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        const int h = holes(y, x);
        if (h > 0 && holeStats.at<int>(h, cv::CC_STAT_AREA) <= limit) mask.at<uint8_t>(y, x) = 255;
      }
    }
  }

  // Smooth differences that cross the thresholds in blobs of every size, over a reference with
  // clipped patches: the frame and the reference.
  static std::pair<cv::Mat, cv::Mat> scene(int seed) {
    cv::Mat noise = randomImage(kThumb, CV_32FC1, 0, 1, seed), reference, difference;
    cv::GaussianBlur(noise, noise, {0, 0}, 4);
    cv::normalize(noise, noise, 0, 1, cv::NORM_MINMAX);
    // Noise above 235 / 300, about 0.78, saturates at 255 and forms the clipped patches.
    noise.convertTo(reference, CV_8UC1, 300, 20);  // above 255 the patches clip
    cv::Mat field = randomImage(kThumb, CV_32FC1, 0, 1, seed + 10);
    cv::GaussianBlur(field, field, {0, 0}, 3);
    cv::normalize(field, field, 0, 1, cv::NORM_MINMAX);
    cv::pow(field, 3, field);  // peaks of every kThumb over a low floor
    // The peak difference varies with the seed, from 46 to 54, well above the sure limit, and the
    // cubed field passes through the weaker limits on its way down.
    field.convertTo(difference, CV_8UC1, 46 + 2 * (seed % 5));
    cv::Mat frame;
    cv::subtract(reference, difference, frame);
    // A frame value of 0 means no data and would cancel the difference there, so the darkest
    // pixels are lifted to 1.
    cv::max(frame, 1, frame);

    return {frame, reference};
  }

  static std::pair<cv::Mat, cv::Mat> run(const cv::Mat& frame, const cv::Mat& reference, int t,
                                         int highlightLevel, double leastShare) {
    const cv::Size half(frame.cols / 2, frame.rows / 2);
    // The outermost pixels stay 0, since the detector compares only strictly inside the crop
    // rectangle, which is the whole picture here.
    cv::Mat diff = cv::Mat::zeros(frame.size(), CV_8UC1), acc, refHalf;
    for (int y = 1; y < frame.rows - 1; ++y) {
      for (int x = 1; x < frame.cols - 1; ++x) {
        const int f = frame.at<uint8_t>(y, x);
        diff.at<uint8_t>(y, x) = f == 0 ? 0 : std::abs(reference.at<uint8_t>(y, x) - f);
      }
    }
    cv::resize(diff, acc, half, 0, 0, cv::INTER_AREA);
    cv::resize(reference, refHalf, half, 0, 0, cv::INTER_AREA);
    // Marks what exceeds the threshold plus the reference's allowance, then opens the marks by one
    // pixel to remove specks and thin lines. Reference level 200 allows 200 >> 4 = 12, and levels
    // below 128 allow 8.
    const auto hard = [&](int threshold) {
      cv::Mat marks(half, CV_8UC1);
      for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
          const int r = refHalf.at<uint8_t>(y, x);
          marks.at<uint8_t>(y, x) =
              acc.at<uint8_t>(y, x) > threshold + (r >= 128 ? r >> 4 : 8) ? 255 : 0;
        }
      }
      erode(marks, 1);
      grow(marks, 1);
      return marks;
    };
    // Three strictness levels of one difference: m1 holds the seeds, m2 the likely areas and m3
    // the faint ones. With t = 12 and a dark reference, the limits are 20, 17 and 14.
    cv::Mat m1 = hard(t), m2 = hard(t - 3), m3 = hard(t - 6);
    // The faint marks end one pixel wider than they were, which helps them touch a seed; the
    // likely ones are only closed.
    grow(m3, 3);
    erode(m3, 2);
    grow(m2, 1);
    erode(m2, 1);
    cleanUp(m1, m3, &m2);
    cv::Mat stats;
    // The regions are labelled again, because the clean-up has merged, grown and removed some
    // since the seeds were labelled.
    const cv::Mat_<int> regions = labels(m1, 8, stats);
    std::vector<int> clipped(stats.rows, 0);
    for (int y = 0; y < m1.rows; ++y) {
      for (int x = 0; x < m1.cols; ++x)
        clipped[regions(y, x)] += refHalf.at<uint8_t>(y, x) > highlightLevel;
    }
    cv::Mat highlights = cv::Mat::zeros(half, CV_8UC1);
    for (int r = 1; r < stats.rows; ++r) {
      const float share =
          static_cast<float>(clipped[r]) / static_cast<float>(stats.at<int>(r, cv::CC_STAT_AREA));
      // The share is of the cleaned region at half size: with leastShare 0.005, a region of 300
      // pixels needs two clipped ones, since 1 / 300 is about 0.0033.
      if (share > leastShare) highlights.setTo(255, regions == r);
    }
    cv::Mat ghost, highlight;
    // Linear enlargement turns the hard half-size edges into values between 0 and 255, so the
    // final masks are not binary.
    cv::resize(m1, ghost, frame.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(highlights, highlight, frame.size(), 0, 0, cv::INTER_LINEAR);
    return {ghost, highlight};
  }
};

TEST(SingleScaleDeghost, CleansUpRegionsByItsStepsExactly) {
  // These counters make sure that the scenes exercise the steps. Without them, two empty masks
  // would agree and the comparison would prove nothing.
  int ghostScenes = 0, highlightScenes = 0, softEdges = 0;
  for (int seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const auto [frame, reference] = SingleScaleSteps::scene(seed);
    Pair pair;
    pair.frame = frame;
    pair.reference = reference;
    ASSERT_EQ(pair.detect(kSingleScale), kOk);
    const auto [ghosts, highlights] = SingleScaleSteps::run(frame, reference, 12, 254, 0.005);
    ghostScenes += cv::countNonZero(ghosts) > kThumb.area() / 100;
    highlightScenes += cv::countNonZero(highlights) > 0;
    softEdges += cv::countNonZero((ghosts > 0) & (ghosts < 255));
    EXPECT_EQ(maxDifference(cvView(pair.ghosts), ghosts), 0);
    EXPECT_EQ(maxDifference(cvView(pair.highlights), highlights), 0);
  }
  EXPECT_GE(ghostScenes, 6);
  EXPECT_GE(highlightScenes, 3);
  EXPECT_GT(softEdges, 0);
}

// Runs the pyramid detector and its steps written out, and compares them. Returns the
// highlight-ghost pixels that the steps count.
int checkPyramidSteps(const cv::Mat& frame, const cv::Mat& plain, const cv::Mat& reference,
                      const OvraRect& crop, float gain) {
  using Steps = SingleScaleSteps;
  std::vector<cv::Mat> matched, unmatched, ref;
  // A maximum level of 2 gives three pictures: 161 x 120, 81 x 60 and 41 x 30.
  cv::buildPyramid(frame, matched, 2, cv::BORDER_REFLECT_101);
  cv::buildPyramid(plain, unmatched, 2, cv::BORDER_REFLECT_101);
  cv::buildPyramid(reference, ref, 2, cv::BORDER_REFLECT_101);
  std::vector<cv::Mat> acc(3);
  for (int l = 0; l < 3; ++l) {
    acc[l] = cv::Mat::zeros(ref[l].size(), CV_8UC1);
    // The crop is scaled by shifting, then a pixel is left out on each side; right and bottom are
    // exclusive. For top 5 and bottom 111, the rows are 6 to 109 at full size and 2 to 25 at level
    // 2.
    for (int y = (crop.top >> l) + 1; y <= (crop.bottom >> l) - 2; ++y) {
      for (int x = (crop.left >> l) + 1; x <= (crop.right >> l) - 2; ++x) {
        const int a = matched[l].at<uint8_t>(y, x), c = unmatched[l].at<uint8_t>(y, x);
        // Data must be present in both forms of the frame, though the difference is taken from the
        // brightness-matched one.
        acc[l].at<uint8_t>(y, x) = a != 0 && c != 0 ? std::abs(ref[l].at<uint8_t>(y, x) - a) : 0;
      }
    }
  }
  // pyrUp doubles the size, so an odd level gets one column too many: 41 becomes 82 where 81 is
  // wanted. The extra part is cut off.
  const auto enlargedInto = [](const cv::Mat& coarse, const cv::Mat& level) {
    cv::Mat up;
    cv::pyrUp(coarse, up);
    return cv::Mat(up, cv::Rect({}, level.size()));
  };
  // Goes from coarse to fine, so that level 1 already contains level 2 when it is passed on to
  // level 0.
  for (int l = 1; l >= 0; --l) cv::max(acc[l], enlargedInto(acc[l + 1], acc[l]), acc[l]);

  // The threshold is 12 at low gain and rises by one per 40 of gain, up to 20. Gain 400 would give
  // 22 and is capped.
  const int t = std::min(static_cast<int>(gain / 40 + 12), 20);
  const auto hard = [&](int helper, const cv::Mat& diff, const cv::Mat& r) {
    cv::Mat marks(diff.size(), CV_8UC1);
    for (int y = 0; y < diff.rows; ++y) {
      for (int x = 0; x < diff.cols; ++x) {
        marks.at<uint8_t>(y, x) =
            diff.at<uint8_t>(y, x) > hardLimit(helper, r.at<uint8_t>(y, x), t, gain) ? 255 : 0;
      }
    }
    return marks;
  };
  // The faint marks are closed and then opened by one pixel; the erosion by 2 does the second half
  // of the one and the first half of the other.
  cv::Mat faint = hard(2, acc[0], ref[0]);
  Steps::grow(faint, 1);
  Steps::erode(faint, 2);
  Steps::grow(faint, 1);
  cv::Mat sure;
  for (int l = 2; l >= 0; --l) {
    cv::Mat marks = hard(1, acc[l], ref[l]);
    Steps::erode(marks, 1);
    Steps::grow(marks, 1);
    if (l < 2) {
      // At this point sure still belongs to the next coarser level. It is enlarged and joined to
      // this level's marks, and at full size to the faint ones too. The comparison with 0 turns
      // the blurred edges from pyrUp back into full marks.
      const cv::Mat above = enlargedInto(sure, marks);
      marks = (marks | above) != 0;
      if (l == 0) faint = (faint | above) != 0;
    }
    sure = marks;
  }
  const cv::Size half(frame.cols / 2, frame.rows / 2);
  cv::Mat refHalf, ghosts, faintHalf;
  cv::resize(reference, refHalf, half, 0, 0, cv::INTER_AREA);
  cv::resize(sure, ghosts, half, 0, 0, cv::INTER_AREA);
  cv::resize(faint, faintHalf, half, 0, 0, cv::INTER_AREA);
  // Area averaging leaves small values where only part of a block was marked, so the comparison
  // with 0 keeps a half-size pixel if the average is not rounded to 0.
  ghosts = ghosts != 0;
  faintHalf = faintHalf != 0;
  Steps::cleanUp(ghosts, faintHalf, nullptr);

  // Clipping starts above 240 at low gain and above 250 at most: gain 600 would give 252 and is
  // capped.
  const int level = std::min(static_cast<int>(gain / 50 + 240), 250);
  cv::Mat stats;
  const cv::Mat_<int> regions = Steps::labels(ghosts, 8, stats);
  cv::Mat highlights = cv::Mat::zeros(half, CV_8UC1);
  int counted = 0;
  for (int r = 1; r < stats.rows; ++r) {
    const cv::Mat inside = regions == r;
    const int clipped = cv::countNonZero(inside & (refHalf > level));
    const int box = stats.at<int>(r, cv::CC_STAT_WIDTH) * stats.at<int>(r, cv::CC_STAT_HEIGHT);
    // Two conditions must hold: at least 13 clipped pixels, and more than 1 % of the region's
    // bounding box, not of its own area. For a box of 990, 13 / 991 is about 0.013 and passes.
    if (clipped < 13 || static_cast<float>(clipped) / static_cast<float>(box + 1) <= 0.01) continue;
    highlights.setTo(255, inside);
    // The count takes the region's whole area, not only its clipped pixels.
    counted += stats.at<int>(r, cv::CC_STAT_AREA);
  }
  cv::Mat expectedGhosts, expectedHighlights;
  cv::resize(ghosts, expectedGhosts, frame.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(highlights, expectedHighlights, frame.size(), 0, 0, cv::INTER_LINEAR);

  const std::vector<zvk::Mat> plains = {zvk::zvkView(plain), zvk::zvkView(reference)};
  const std::vector<zvk::Mat> thumbs = {zvk::zvkView(frame), zvk::zvkView(reference)};
  // Starts at 5, so the check below shows that the detector adds to the count and does not replace
  // it.
  int highlightPixels = 5;
  zvk::Mat ghostMask, highlightMask;
  EXPECT_EQ(calc_ghost_area_pyramid(plains, thumbs, {-2, 0}, {crop, crop}, ghostMask, highlightMask,
                                    1, &highlightPixels, gain),
            kOk);
  // Guards against a comparison of two nearly empty masks.
  EXPECT_GT(cv::countNonZero(expectedGhosts), frame.total() / 100);
  EXPECT_EQ(maxDifference(cvView(ghostMask), expectedGhosts), 0);
  EXPECT_EQ(maxDifference(cvView(highlightMask), expectedHighlights), 0);
  EXPECT_EQ(highlightPixels, 5 + counted);
  return counted;
}

TEST(PyramidDeghost, MarksAndCleansUpByItsStepsExactly) {
  // The gains reach different rules: 1 is not amplified, 2.2 uses k = 32 in the faint test, and
  // 400 uses k = 64, hits the cap on the threshold and raises the clipping level to 248.
  for (const auto& [seed, gain] : {std::pair{1, 1.0f}, {2, 2.2f}, {3, 400.0f}}) {
    SCOPED_TRACE(seed);
    const auto [frame, reference] = SingleScaleSteps::scene(seed);
    cv::Mat plain = frame.clone();
    plain(cv::Rect(20, 10, 30, 30)).setTo(0);  // no data there without the brightness match
    // The uneven crop checks the shifted bounds at the coarser levels.
    checkPyramidSteps(frame, plain, reference, {6, 5, 150, 111}, gain);
  }
}

// A ghost of 30 x 30 pixels over a row of clipped half-size pixels, whose region's box is 990
// pixels at half size: it takes 13 pixels above the level, which the gain sets.
TEST(PyramidDeghost, HighlightGhostsNeedEnoughClippedPixels) {
  const struct {
    int clipped, level;
    float gain;
    bool isHighlight;
  } cases[] = {{12, 255, 1, false}, {13, 255, 1, true},    {13, 241, 1, true},
               {13, 240, 1, false}, {13, 250, 600, false}, {13, 251, 600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clipped << " at " << c.level);
    const cv::Size size(160, 120);
    cv::Mat reference(size, CV_8UC1, 100), frame(size, CV_8UC1, 100);
    frame(cv::Rect(30, 12, 30, 30)).setTo(160);
    reference(cv::Rect(32, 20, 2 * c.clipped, 2)).setTo(c.level);
    // Keeps a difference of 60 inside the clipped row, so the ghost has no gap there and only the
    // reference's level decides. The row of 2 * clipped by 2 pixels becomes exactly clipped pixels
    // at half size.
    frame(cv::Rect(32, 20, 2 * c.clipped, 2)).setTo(c.level - 60);
    const int counted =
        checkPyramidSteps(frame, frame, reference, {0, 0, size.width, size.height}, c.gain);
    EXPECT_EQ(counted > 0, c.isHighlight);
  }
}

// A sure area of 4 x 17 half-size pixels keeps 64 of them through its opening and closing; one of
// 4 x 16 keeps 60. Only the first takes in the faint area beside it.
TEST(SingleScaleDeghost, FaintAreasJoinOnlySeedsOf64Pixels) {
  for (const auto& [rows, joins] : {std::pair{34, true}, {32, false}}) {
    SCOPED_TRACE(rows);
    const cv::Size size(160, 120);
    cv::Mat reference(size, CV_8UC1, 100), frame(size, CV_8UC1, 100);
    frame(cv::Rect(40, 30, 8, rows)).setTo(160);
    frame(cv::Rect(48, 30, 32, rows)).setTo(116);  // above t - 6 but not t - 3
    const auto [ghosts, highlights] = SingleScaleSteps::run(frame, reference, 12, 254, 0.005);
    zvk::Mat ghostMask, highlightMask;
    const std::vector<zvk::Mat> thumbs = {zvk::zvkView(frame), zvk::zvkView(reference)};
    const OvraRect crop{0, 0, size.width, size.height};
    ASSERT_EQ(calc_ghost_area(thumbs, {0, 0}, {crop, crop}, ghostMask, highlightMask, 1, 16), kOk);
    EXPECT_EQ(maxDifference(cvView(ghostMask), ghosts), 0);
    // Looks inside the faint area, well away from the sure strip and its growth, so only the
    // joining can mark it.
    EXPECT_EQ(cv::countNonZero(ghosts(cv::Rect(60, 36, 16, 20))) > 0, joins);
  }
}

TEST(SingleScaleDeghost, ThresholdsFollowGainModeAndLux) {
  // At reference level 100 the allowance is 8, so the limits stand for thresholds of 12, 15, 15,
  // 58, 60 and 100. Up to a gain just under 128 the threshold rises by one per 40; at 128 it
  // jumps.
  for (const auto& [gain, limit] : {std::pair{1.0f, 20},
                                    {120.0f, 23},
                                    {127.9f, 23},
                                    {128.0f, 66},
                                    {200.0f, 68},
                                    {256.0f, 108}}) {
    for (const int difference : {limit, limit + 1}) {
      Pair pair;
      pair.gain = gain;
      pair.frame(kObject).setTo(100 + difference);
      EXPECT_EQ(pair.finds(kSingleScale), difference > limit) << gain;
    }
  }

  const struct {
    int mode, lux, level;
    float gain;
    // The cases sit on both sides of each bound. In mode 424, level 250 counts as clipped at lux
    // 329 and no longer at 330; in mode 484, a gain of 128 rules out highlight ghosts even at
    // level 255.
    bool isHighlight;
  } cases[] = {{0, 0, 254, 1, false},    {424, 329, 250, 1, true}, {424, 330, 250, 1, false},
               {424, 409, 254, 1, true}, {424, 999, 255, 1, true}, {484, 0, 255, 127, true},
               {484, 0, 255, 128, false}};
  for (const auto& c : cases) {
    const ScopedRun run(c.mode);
    GlobalLuxIndex = c.lux;
    Pair pair;
    pair.gain = c.gain;
    pair.reference(kObject).setTo(200);
    pair.reference(cv::Rect(50, 40, 8, 6)).setTo(c.level);  // about 1.5 % of the ghost
    ASSERT_TRUE(pair.finds(kSingleScale));
    EXPECT_EQ(Pair::share(pair.highlights) > 0, c.isHighlight) << c.mode << " at " << c.lux;
  }
}

// Every reference level and the gains at the bounds of the rules, against the thresholds written
// out: a difference is marked when it exceeds the threshold plus the reference's allowance.
TEST(GhostDifference, MarksAboveTheAllowanceOfEveryLevel) {
  using Test = zvk::Mat (*)(const zvk::Mat&, const zvk::Mat&, int, float);
  // get_hard_diffMap has no gain parameter, so this wrapper gives it the signature of the other
  // two. It captures nothing and therefore converts to the function pointer type.
  const auto plainTest = [](const zvk::Mat& diff, const zvk::Mat& reference, int t, float) {
    return get_hard_diffMap(diff, reference, t);
  };
  const Test tests[] = {plainTest, get_hard_diffMap1, get_hard_diffMap2};
  cv::Mat_<uint8_t> reference(2, 256);
  for (int r = 0; r < 256; ++r) reference(0, r) = reference(1, r) = static_cast<uint8_t>(r);
  for (int helper = 0; helper < 3; ++helper) {
    for (const float gain : {1.0f, 1.1f, 1.5f, 1.5001f, 2.0f, 2.0001f, 2.5f, 2.5001f, 3.0f}) {
      cv::Mat_<uint8_t> diff(2, 256), expected(2, 256);
      for (int r = 0; r < 256; ++r) {
        // The first row holds differences exactly at the limit, which must stay unmarked, and the
        // second holds one more, which must be marked.
        const int limit = hardLimit(helper, r, 12, gain);
        diff(0, r) = static_cast<uint8_t>(limit);
        diff(1, r) = static_cast<uint8_t>(limit + 1);
        expected(0, r) = 0;
        expected(1, r) = 255;
      }
      const zvk::Mat marks = tests[helper](zvk::zvkView(diff), zvk::zvkView(reference), 12, gain);
      EXPECT_EQ(maxDifference(cvView(marks), expected), 0) << helper << " at " << gain;
    }
  }
}

// Differences strictly inside the crop rectangle, where neither the frame nor its plain form is 0.
TEST(GhostDifference, DiffersInsideTheCropWhereTheFrameHasData) {
  const cv::Size size(20, 14);
  cv::Mat_<uint8_t> frame = randomImage(size, CV_8UC1, 0, 256, 1);
  cv::Mat_<uint8_t> plain = randomImage(size, CV_8UC1, 0, 256, 2);
  const cv::Mat_<uint8_t> reference = randomImage(size, CV_8UC1, 0, 256, 3);
  frame(cv::Rect(5, 0, 3, 14)).setTo(0);
  plain(cv::Rect(9, 0, 3, 14)).setTo(0);
  // The second rectangle reaches beyond the picture on all sides, so its bounds are clamped and
  // even the border pixels are compared. In the first, the columns 4 to 13 and the rows 3 to 9
  // are.
  for (const OvraRect crop : {OvraRect{3, 2, 15, 11}, OvraRect{-4, -3, 30, 20}}) {
    cv::Mat_<uint8_t> expected1(size, 0), expected2(size, 0);
    for (int y = std::max(crop.top + 1, 0); y <= std::min(crop.bottom - 2, size.height - 1); ++y) {
      for (int x = std::max(crop.left + 1, 0); x <= std::min(crop.right - 2, size.width - 1); ++x) {
        const int difference = std::abs(reference(y, x) - frame(y, x));
        // The first map looks only at the frame, so columns 9 to 11, where just the plain form is
        // 0, tell the two maps apart.
        expected1(y, x) = frame(y, x) == 0 ? 0 : difference;
        expected2(y, x) = frame(y, x) == 0 || plain(y, x) == 0 ? 0 : difference;
      }
    }
    const zvk::Mat single = get_diffMap1(zvk::zvkView(frame), zvk::zvkView(reference), crop);
    const zvk::Mat both =
        get_diffMap2(zvk::zvkView(frame), zvk::zvkView(reference), zvk::zvkView(plain), crop);
    EXPECT_EQ(maxDifference(cvView(single), expected1), 0) << crop.left;
    EXPECT_EQ(maxDifference(cvView(both), expected2), 0) << crop.left;
  }
}

TEST(GhostDifference, AllowanceFollowsTheReference) {
  const struct {
    zvk::Mat (*test)(const zvk::Mat&, const zvk::Mat&, int, float);
    float gain;
    // These limits are plain numbers and do not go through hardLimit, so a slip in that helper
    // cannot hide here. Between levels 247 and 248 the limit drops from 12 + 15 to 12 + 8.
    int reference, limit;
  } cases[] = {{get_hard_diffMap1, 1, 0, 20},    {get_hard_diffMap1, 2, 0, 18},
               {get_hard_diffMap1, 2, 247, 27},  {get_hard_diffMap1, 2, 248, 20},
               {get_hard_diffMap1, 2, 253, 12},  {get_hard_diffMap2, 1, 64, 16},
               {get_hard_diffMap2, 2.5f, 0, 11}, {get_hard_diffMap2, 3, 0, 12}};
  for (const auto& c : cases) {
    const cv::Mat diff = (cv::Mat_<uint8_t>(1, 2) << c.limit, c.limit + 1);
    const zvk::Mat marks =
        c.test(zvk::zvkView(diff), filled({2, 1}, CV_8UC1, c.reference), 12, c.gain);
    // Adding 0 promotes the bytes to int, so that they compare with the int pair and print as
    // numbers.
    EXPECT_EQ(std::pair(marks.data[0] + 0, marks.data[1] + 0), std::pair(0, 255)) << c.reference;
  }
}

TEST(GhostWeights, FollowSaturationGhostsAndTheReferencesGreen) {
  // Areas wider than the filters' reach, side by side.
  enum Area {
    kPlain,
    kSaturated,
    kGhost,
    kHighlightGhost,
    kBrightHighlightGhost,
    kBrightGreen,
    kAreas
  };
  // Each area is 50 pixels wide and read at its centre, 25 pixels from its neighbours, farther
  // than the 9 x 9 box and the guided filter reach.
  const cv::Size size(50 * kAreas, 8);
  const auto area = [](int index, int count = 1) { return cv::Rect(50 * index, 0, 50 * count, 8); };
  std::vector<zvk::Mat> plain, brightest, weights;
  for (int frame = 0; frame < 3; ++frame) {
    plain.push_back(filled(size, CV_8UC1, 10));
    cvView(plain.back())(area(kBrightHighlightGhost)).setTo(frame == 0 ? 100 : 10);
    brightest.push_back(filled(size, CV_8UC1, 200));
    cvView(brightest.back())(area(kSaturated)).setTo(230);
    // The starting value 77 must be overwritten; it would show up in a pixel that the function
    // leaves out.
    weights.push_back(filled(size, CV_8UC1, 77));
  }
  const zvk::Mat raw = filled(size * 4, CV_16UC1, 100);
  cvView(raw).colRange(200 * kBrightGreen, raw.cols).setTo(768);

  // Only the reference, frame 2, has a RAW picture; the function must manage with empty ones for
  // the others.
  ASSERT_EQ(calc_ghost_weight(plain, brightest, weights, {{}, {}, raw}, QBP_GBRG, 10,
                              rectangleMask(size, area(kGhost, 3)),
                              rectangleMask(size, area(kHighlightGhost, 2)), 3, 2),
            kOk);
  // At level 100 each of the two transfers moves 155 / 256 of frame 1's weight.
  const std::array<int, 3> expected[kAreas] = {{255, 128, 128}, {0, 0, 0},    {0, 0, 128},
                                               {0, 128, 0},     {215, 20, 0}, {255, 128, 112}};
  for (int index = 0; index < kAreas; ++index) {
    const auto at = [&](int frame) { return weights[frame].at<uint8_t>(4, 50 * index + 25); };
    EXPECT_EQ((std::array<int, 3>{at(0), at(1), at(2)}), expected[index]) << index;
  }
  // Of the nine pixels around the last unsaturated one, three are full and two on the ramp.
  EXPECT_EQ(weights[1].at<uint8_t>(4, 49), (3 * 128 + 2 * 60) / 9);
}

// The ghost weights written out from their steps, on blobs of saturation and ghosts, with OpenCV's
// box filter, the image core's mask morphology and the guided filter's coefficients.
TEST(GhostWeights, FollowTheirStepsExactly) {
  const cv::Size size(60, 40);
  const auto blobs = [&](double low, double high, int seed) {
    cv::Mat noise = randomImage(size, CV_32FC1, 0, 1, seed), levels;
    cv::GaussianBlur(noise, noise, {0, 0}, 3);
    cv::normalize(noise, noise, low, high, cv::NORM_MINMAX);
    noise.convertTo(levels, CV_8UC1);
    return levels;
  };
  // Cells of 5 x 5 pixels at the bounds of saturation and of its ramp.
  const auto cells = [&](int seed) {
    constexpr uint8_t kLevels[] = {150, 180, 181, 182, 200, 228, 229, 230, 231, 255};
    const cv::Mat_<uint8_t> picks = randomImage(size / 5, CV_8UC1, 0, 10, seed);
    cv::Mat_<uint8_t> levels(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) levels(y, x) = kLevels[picks(y / 5, x / 5)];
    }
    return levels;
  };
  const auto erode = [](cv::Mat& mask, int n) {
    MaskErode(mask.data, mask.step, mask.cols, mask.rows, n);
  };
  const auto grow = [](cv::Mat& mask, int n) {
    MaskGrow(mask.data, mask.step, mask.cols, mask.rows, n);
  };
  for (const auto& [frames, ref, pattern, depth] :
       {std::tuple{3, 2, QBP_GBRG, 12}, {4, 3, QBP_RGGB, 10}, {2, 1, QBP_BGGR, 14}}) {
    SCOPED_TRACE(frames);
    std::vector<cv::Mat> plain, brightest, raws;
    for (int i = 0; i < frames; ++i) {
      plain.push_back(blobs(0, 255, 10 * frames + i));
      brightest.push_back(cells(20 * frames + i));
      raws.push_back(randomImage(size * 4, CV_16UC1, 0, 1 << depth, 30 * frames + i));
    }
    const cv::Mat ghosts = blobs(0, 255, 7) > 170;
    const cv::Mat highlightGhosts = ghosts & (blobs(0, 255, 8) > 110);

    std::vector<cv::Mat> expected(frames);
    for (int i = 0; i < frames; ++i) {
      expected[i] = brightest[i] < 230;
      // Frame 0 keeps its plain saturation mask, without the opening, the ramp or the later
      // halving and blur.
      if (i == 0) continue;
      erode(expected[i], 2);
      grow(expected[i], 2);
      cv::Mat core = expected[i].clone();
      // What the second erosion removes is a rim about two pixels wide, and only there does
      // brightness lower the weight: 181 gives 196 and 229 gives 4. Inside the rim, and at 180 or
      // darker, the weight stays 255.
      erode(core, 2);
      expected[i].forEach<uint8_t>([&](uint8_t& w, const int* at) {
        const int m = brightest[i].at<uint8_t>(at);
        if (w != 0 && core.at<uint8_t>(at) == 0 && m >= 181 && m <= 229) w = 4 * (230 - m);
      });
    }
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        if (ghosts.at<uint8_t>(y, x) == 0) continue;
        // Ghost pixels discard the weights from saturation and give everything to one frame: the
        // reference, or the frame before it for highlight ghosts. This must follow the saturation
        // step, since it overrides it.
        for (cv::Mat& w : expected) w.at<uint8_t>(y, x) = 0;
        expected[highlightGhosts.at<uint8_t>(y, x) != 0 ? ref - 1 : ref].at<uint8_t>(y, x) = 255;
      }
    }
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        if (highlightGhosts.at<uint8_t>(y, x) == 0) continue;
        const int v = plain[0].at<uint8_t>(y, x);
        const float distance = static_cast<float>(v - 128) / 39.59798f;
        // The share to move out of 256: all of it from level 128 of frame 0 upwards, less as that
        // frame gets darker. Level 100 gives 0.6065 * 256, cut to 155.
        const auto w = static_cast<int>((v < 128 ? std::exp(-distance * distance) : 1.0f) * 256);
        uint8_t &to = expected[0].at<uint8_t>(y, x), &from = expected[1].at<uint8_t>(y, x);
        // The transfer repeats ref times, each pass starting from the rounded bytes of the last
        // one. Merging the passes into one formula would change the rounding. With ref 1, frame 0
        // already holds the 255 and frame 1 is 0, so nothing moves.
        for (int pass = 0; pass < ref; ++pass) {
          to = static_cast<uint8_t>((255 * w + (256 - w) * to + 128) >> 8);
          from = static_cast<uint8_t>(((256 - w) * from + 128) >> 8);
        }
      }
    }
    for (int i = 1; i < frames; ++i) {
      // Halving comes before the blur; the other order would round differently.
      expected[i].forEach<uint8_t>([](uint8_t& w, const int*) { w = (w + 1) >> 1; });
      cv::boxFilter(expected[i], expected[i], -1, {9, 9});
    }
    // The fit of the reference's weight to its thumbnail, evaluated on the RAW frame's green.
    const OvraImage guide = singlePlaneImage(OVRA_PAF_GRAY, size.width, size.height,
                                             plain[ref].data, static_cast<int>(plain[ref].step));
    const OvraImage input =
        singlePlaneImage(OVRA_PAF_GRAY, size.width, size.height, expected[ref].data,
                         static_cast<int>(expected[ref].step));
    cv::Mat_<int16_t> slopes(size);
    cv::Mat_<int32_t> offsets(size);
    // The fit takes the weight after halving and blurring, and must run before the loop below
    // overwrites the reference's weight.
    ASSERT_EQ(GuidedFilter(nullptr, &guide, &input, 8, nullptr, slopes[0], offsets[0], 1,
                           size.width, 1.0f),
              kOk);
    // The greens lie on one diagonal of the 2 x 2 cell for RGGB and BGGR, and on the other for
    // GBRG.
    const std::array<cv::Point, 2> greens =
        pattern == QBP_RGGB   ? std::array{cv::Point(1, 0), cv::Point(0, 1)}
        : pattern == QBP_BGGR ? std::array{cv::Point(0, 1), cv::Point(1, 0)}
                              : std::array{cv::Point(0, 0), cv::Point(1, 1)};
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        int sum = 0;
        for (int cell = 0; cell < 4; ++cell) {
          for (const cv::Point green : greens) {
            sum += raws[ref].at<uint16_t>(4 * y + 2 * (cell / 2) + green.y,
                                          4 * x + 2 * (cell % 2) + green.x);
          }
        }
        // Eight greens of depth bits sum to depth + 3 bits, so shifting by depth - 9 gives their
        // mean at 12 bits. At depth 10 and level 768 that is 6144 >> 1 = 3072.
        const int g = sum >> (depth - 9);
        // The guide was an 8-bit thumbnail, so the green is cut from 12 to 8 bits before the slope
        // is applied. Slope and offset carry 10 fractional bits, and 512 rounds them.
        int q = ((g >> 4) * slopes(y, x) + offsets(y, x) + 512) >> 10;
        if (g > 2048) q = std::max(q - ((g - 2048) >> 6), 0);
        // 128 is the full weight of a frame after the halving, so the fit may not go beyond it.
        expected[ref].at<uint8_t>(y, x) = static_cast<uint8_t>(std::clamp(q, 0, 128));
      }
    }

    std::vector<zvk::Mat> plainIn, brightestIn, weights, rawsIn;
    for (int i = 0; i < frames; ++i) {
      plainIn.push_back(owned(plain[i]));
      brightestIn.push_back(owned(brightest[i]));
      weights.push_back(filled(size, CV_8UC1, 77));
      rawsIn.push_back(owned(raws[i]));
    }
    ASSERT_EQ(calc_ghost_weight(plainIn, brightestIn, weights, rawsIn, pattern, depth,
                                owned(ghosts), owned(highlightGhosts), frames, ref),
              kOk);
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(maxDifference(cvView(weights[i]), expected[i]), 0) << i;
    }
  }
}

TEST(GhostWeights, GreenPlaneIsTheBlockMeanAt12Bits) {
  const cv::Mat cell = (cv::Mat_<uint16_t>(2, 2) << 1000, 2000, 4000, 9000);
  const cv::Mat raw = cv::repeat(cell, 4, 6);
  const zvk::Mat green(2, 3, CV_16UC1);
  for (const auto& [pattern, mean] :
       {std::pair{0, 3000}, {1, 5000}, {2, 5000}, {3, 3000}, {9, 1000}}) {
    downsample4_G(zvk::zvkView(raw), green, pattern, 14);
    EXPECT_EQ(green.at<uint16_t>(1, 2), mean / 4) << pattern;
  }
}

// Both maps written out from their steps on blobs of colour, with OpenCV's box filter and
// labelling and the image core's mask morphology.
TEST(ColourMasks, FollowTheirStepsExactly) {
  const cv::Size size(70, 50);
  cv::Mat noise = randomImage(size, CV_32FC3, 0, 1, 3), bgr;
  cv::GaussianBlur(noise, noise, {0, 0}, 2.5);
  cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
  noise.convertTo(bgr, CV_8UC3);
  const cv::Mat gray = randomImage(size, CV_8UC1, 0, 60, 4);

  cv::Mat blue(size, CV_8UC1), red(size, CV_8UC1);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      // Grey up to 16 gives no weight, and blue must exceed the mean of the other two by more than
      // 5, since the 10 is taken from twice the blue.
      const int product =
          (std::max<int>(gray.at<uint8_t>(y, x), 16) - 16) * (2 * p[0] - p[1] - p[2] - 10);
      blue.at<uint8_t>(y, x) = static_cast<uint8_t>(product < 0 ? 0 : std::min(product >> 4, 255));
      const int excess = ((3 * p[2]) >> 1) - p[1] - p[0] - 32;
      red.at<uint8_t>(y, x) = static_cast<uint8_t>(
          std::clamp(static_cast<int>(1.5f * static_cast<float>(excess)), 0, 255));
    }
  }
  cv::boxFilter(blue, blue, -1, {3, 3});
  // The opened mask only selects regions; the red values themselves are not blurred or eroded.
  cv::Mat areas = red > 8;
  MaskErode(areas.data, areas.step, areas.cols, areas.rows, 2);
  MaskGrow(areas.data, areas.step, areas.cols, areas.rows, 2);
  cv::Mat labels, stats, centres;
  cv::connectedComponentsWithStats(areas, labels, stats, centres, 8, CV_32S);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int label = labels.at<int>(y, x);
      const bool kept = label > 0 && stats.at<int>(label, cv::CC_STAT_AREA) >= 160;
      // The discount applies to each pixel outside a kept region, including faint red at 8 or less
      // and edges lost in the opening, not only to small regions.
      if (!kept) red.at<uint8_t>(y, x) = static_cast<uint8_t>(red.at<uint8_t>(y, x) * 4 / 5);
    }
  }
  // Makes sure that the picture has enough red for the region rule to matter.
  ASSERT_GT(cv::countNonZero(red > 8), 200);

  zvk::Mat blueOut, redOut;
  calc_blue_weight(owned(bgr), owned(gray), blueOut);
  ASSERT_EQ(calc_red_mask(owned(bgr), redOut, 15), kOk);
  EXPECT_EQ(maxDifference(cvView(blueOut), blue), 0);
  EXPECT_EQ(maxDifference(cvView(redOut), red), 0);
}

TEST(ColourMasks, WeighBlueByBrightnessAndDiscountRedSpecks) {
  zvk::Mat mask;
  // Here 2 * 80 - 60 - 40 - 10 = 50. Grey 48 gives (48 - 16) * 50 / 16 = 100, and grey 255 gives
  // 746, which is cut to 255.
  for (const auto& [gray, weight] : {std::pair{16, 0}, {48, 100}, {255, 255}}) {
    calc_blue_weight(filled({5, 4}, CV_8UC3, {80, 60, 40}), filled({5, 4}, CV_8UC1, gray), mask);
    EXPECT_EQ(mask.at<uint8_t>(1, 1), weight);
  }

  const zvk::Mat bgr = filled({60, 30}, CV_8UC3, {90, 90, 90});
  for (const cv::Rect red : {cv::Rect(5, 5, 14, 14), cv::Rect(35, 5, 13, 13)}) {
    cvView(bgr)(red).setTo(cv::Scalar(40, 60, 100));
  }
  ASSERT_EQ(calc_red_mask(bgr, mask, 20), kOk);
  // The excess is 150 - 60 - 40 - 32 = 18, and the argument 20 doubles it to 36. The 14 x 14 patch
  // is large enough after the opening to keep that; the 13 x 13 one falls below 160 pixels and
  // gets 36 * 4 / 5 = 28.
  EXPECT_EQ(mask.at<uint8_t>(10, 10), 36);
  EXPECT_EQ(mask.at<uint8_t>(10, 40), 28);
  // Neutral grey has a negative excess, which is clamped to 0.
  EXPECT_EQ(mask.at<uint8_t>(25, 25), 0);
}

}  // namespace
}  // namespace zephyl::test
