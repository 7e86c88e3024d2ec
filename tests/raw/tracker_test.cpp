#include "raw/tracker.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <optional>
#include <vector>

#include "imgcore/ovra_image.h"
#include "imgcore/thread.h"
#include "raw/corners.h"
#include "raw/descriptor.h"
#include "support/pictures.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

OvraImage describe(const cv::Mat& gray) {
  return singlePlaneImage(OVRA_PAF_GRAY, gray.cols, gray.rows, gray.data, gray.step[0]);
}

// Blobs of several sizes, so that every level of the pyramid has corners.
cv::Mat blobs(cv::Size size, uint64_t seed = 1) {
  cv::Mat sum = cv::Mat::zeros(size, CV_32F), layer, gray;
  for (const auto& [scale, height] : {std::pair(4, 25), {16, 60}, {32, 90}}) {
    cv::resize(randomImage(size / scale, CV_32F, -height, height, seed + scale), layer, size, 0, 0,
               cv::INTER_CUBIC);
    sum += layer;
  }
  sum.convertTo(gray, CV_8U, 1, 128);
  return gray;
}

cv::Mat shifted(const cv::Mat& gray, cv::Point2f by) {
  cv::Mat result;
  cv::warpAffine(gray, result, cv::Matx23f(1, 0, by.x, 0, 1, by.y), gray.size(), cv::INTER_CUBIC,
                 cv::BORDER_REFLECT);
  return result;
}

OwnedTracker trackerOf(const cv::Mat& gray, int frames, const TrackerRules& rules = kNightTracking,
                       int maxFeatures = 128) {
  const OvraImage image = describe(gray);
  return OwnedTracker(
      createTracker(nullptr, &image, 5, 4, 5, maxFeatures, frames, nullptr, nullptr, rules));
}

int track(const OwnedTracker& tracker, const cv::Mat& gray, int index, int update = 0) {
  const OvraImage image = describe(gray);
  return trackFrame(tracker.get(), &image, nullptr, nullptr, index, update);
}

// The reliable pairs of a frame, and how many of them moved as expected.
std::pair<int, int> pairsMovedBy(const OwnedTracker& tracker, int index, cv::Point2f move) {
  float refX[128], refY[128], curX[128], curY[128];
  const int count = getTrackedPoints(tracker.get(), index, refX, refY, curX, curY);
  int right = 0;
  for (int i = 0; i < count; ++i) {
    right += cv::norm(cv::Point2f(curX[i] - refX[i], curY[i] - refY[i]) - move) < 0.2;
  }
  return {count, right};
}

TEST(TrackImages, AreOpenCvsSmoothingAndSobelRoundedDown) {
  const cv::Mat gray = randomImage({37, 21}, CV_8UC1, 0, 256);
  GrayPlane plane, half;
  Gradients gradients;
  ASSERT_TRUE(plane.create(nullptr, 37, 21) && half.create(nullptr, 18, 10) &&
              gradients.x.create(nullptr, 37, 21) && gradients.y.create(nullptr, 37, 21));
  extractGrayData(describe(gray), plane);
  EXPECT_EQ(reducePlane(plane, half), kOk);
  EXPECT_EQ(reducePlane(half, plane), kBadArgument);
  EXPECT_EQ(buildGradients(plane, gradients), kOk);

  cv::Mat_<int16_t> gx, gy, smooth;
  cv::Sobel(gray, gx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(gray, gy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  const cv::Matx31f taps(1, 2, 1);
  cv::sepFilter2D(gray, smooth, CV_16S, taps, taps, {-1, -1}, 0, cv::BORDER_REPLICATE);
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 37; ++x) {
      ASSERT_EQ(gradients.x.row(y)[x], gx(y, x) >> 3);
      ASSERT_EQ(gradients.y.row(y)[x], gy(y, x) >> 3);
      if (y < 10 && x < 18) {
        ASSERT_EQ(half.row(y)[x], smooth(2 * y, 2 * x) >> 4);
      }
    }
  }
}

TEST(Descriptors, CompareSevenBySevenBoxesAtTheGivenOffsets) {
  // The first four pairs give the lowest bits of the first byte, the last pair the top bit of the
  // last; beyond the plane its edge pixels repeat. Then the distance counts differing bits.
  const cv::Mat gray = randomImage({60, 50}, CV_8UC1, 0, 256);
  GrayPlane plane;
  ASSERT_TRUE(plane.create(nullptr, 60, 50));
  extractGrayData(describe(gray), plane);
  cv::Mat padded;
  cv::copyMakeBorder(gray, padded, 20, 20, 20, 20, cv::BORDER_REPLICATE);
  const struct {
    int pair, x1, y1, x2, y2;
  } kPairs[] = {{0, 8, -3, 9, 5},
                {1, 4, 2, 7, -12},
                {2, 2, -13, 2, 12},
                {3, 1, -7, 1, 6},
                {255, -1, -6, 0, -11}};
  for (int i = 0; i < 25; ++i) {
    const cv::Point at(i % 5 * 14 + i / 5 % 2, i / 5 * 12 + 1);  // inside and on every edge
    const Descriptor descriptor = describePoint(plane, at.x, at.y);
    for (const auto& p : kPairs) {
      const auto box = [&](int dx, int dy) {
        return cv::sum(padded({at.x + dx + 20 - 3, at.y + dy + 20 - 3, 7, 7}))[0];
      };
      EXPECT_EQ(descriptor[p.pair / 8] >> p.pair % 8 & 1, box(p.x1, p.y1) > box(p.x2, p.y2))
          << at << " pair " << p.pair;
    }
    Descriptor other = descriptor;
    other[0] ^= 0x81;
    other[31] ^= 0x10;
    EXPECT_EQ(hammingDistance(descriptor, other), 3);
  }
  // Equal boxes give 0.
  GrayPlane flat;
  ASSERT_TRUE(flat.create(nullptr, 40, 40));
  extractGrayData(describe(cv::Mat(40, 40, CV_8UC1, cv::Scalar(77))), flat);
  EXPECT_EQ(describePoint(flat, 20, 20), Descriptor{});
}

TEST(Corners, StrengthIsNearTwiceTheSmallerEigenvalue) {
  for (int xy = -9000; xy <= 9000; xy += 500) {
    const double root = std::hypot(20000 - 9000, 2 * xy);
    EXPECT_NEAR(cornerStrength(20000, xy, 9000), 29000 - root, 0.025 * root);
  }
  // Exactly: the root of p^2 + q^2 by two straight lines, each rounded up in 1/256.
  for (int xx = 0; xx <= 3000; xx += 37) {
    for (int xy = -1500; xy <= 1500; xy += 29) {
      for (const int yy : {0, 153, 700, 2999}) {
        const int p = std::abs(xx - yy), q = std::abs(2 * xy);
        const int larger = std::max(p, q), smaller = std::min(p, q);
        const int root = 53 * larger < 128 * smaller ? (217 * larger + 145 * smaller + 255) >> 8
                                                     : larger + ((51 * smaller + 255) >> 8);
        ASSERT_EQ(cornerStrength(xx, xy, yy), xx + yy - std::min(root, xx + yy))
            << xx << " " << xy << " " << yy;
      }
    }
  }
  // Where 53 times the larger term equals 128 times the smaller (3328 and 1378) the second line
  // holds: 3328 + 275 = 3603, where the first would give 3602.
  EXPECT_EQ(cornerStrength(7328, 689, 4000), 11328 - 3603);
}

// A response counts only where both directions hold at least 153 of squared gradient over the
// three-by-three box, and half the strength does too.
TEST(Corners, ResponsesBelowTheLeastEnergyAreDropped) {
  for (const auto& [across, down, expected] : {std::tuple(153, 153, 153),
                                               {152, 152, 0},
                                               {152, 4000, 0},
                                               {4000, 152, 0},
                                               {400, 400, 400}}) {
    const int xx[3] = {across, 0, 0}, xy[3] = {0, 0, 0}, yy[3] = {down, 0, 0};
    int response = -1;
    calcMinEigenValieLine(xx, xy, yy, 1, &response);
    EXPECT_EQ(response, expected) << across << " " << down;
  }
}

// The corner choice written out: responses of every pixel, the search area cut into cells whose
// first columns and rows take the remainder, up to so many picks of the strongest per cell, each
// merged with a chosen corner nearer than the radius, appended, or put in place of the weakest.
std::vector<Corner> cornersByRule(const Gradients& gradients, const CornerSearch& search,
                                  int most) {
  const OvraRect& a = search.area;
  const int w = a.right - a.left, h = a.bottom - a.top;
  std::vector<int> response(static_cast<size_t>(w) * h);
  for (int y = a.top; y < a.bottom; ++y) {
    for (int x = a.left; x < a.right; ++x) {
      int sxx = 0, sxy = 0, syy = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int gx = gradients.x.row(y + dy)[x + dx], gy = gradients.y.row(y + dy)[x + dx];
          sxx += gx * gx, sxy += gx * gy, syy += gy * gy;
        }
      }
      const int xx[3] = {sxx, 0, 0}, xy[3] = {sxy, 0, 0}, yy[3] = {syy, 0, 0};
      calcMinEigenValieLine(xx, xy, yy, 1,
                            &response[static_cast<size_t>(y - a.top) * w + x - a.left]);
    }
  }
  const auto at = [&](int x, int y) -> int& {
    return response[static_cast<size_t>(y - a.top) * w + x - a.left];
  };
  const auto bounds = [](int begin, int length, int parts, int i) {
    const int base = length / parts, extra = length % parts;
    const int start = begin + i * base + std::min(i, extra);
    return std::pair(start, start + base + (i < extra ? 1 : 0));
  };
  std::vector<Corner> chosen;
  const int64_t r2 = int64_t{search.radius} * search.radius;
  for (int cy = 0; cy < search.rows; ++cy) {
    for (int cx = 0; cx < search.columns; ++cx) {
      const auto [x0, x1] = bounds(a.left, w, search.columns, cx);
      const auto [y0, y1] = bounds(a.top, h, search.rows, cy);
      for (int pick = 0; pick < search.picksPerCell; ++pick) {
        Corner best = {0, 0, 0};
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            if (at(x, y) > best.response) best = {x, y, at(x, y)};
          }
        }
        if (best.response == 0) break;
        bool placed = false, full = false;
        for (Corner& c : chosen) {
          if (int64_t{c.x - best.x} * (c.x - best.x) + int64_t{c.y - best.y} * (c.y - best.y) <
              r2) {
            if (c.response < best.response) c = best;
            placed = true;
            break;
          }
        }
        if (!placed && static_cast<int>(chosen.size()) < most) {
          chosen.push_back(best);
        } else if (!placed) {
          auto weakest = chosen.end();
          for (auto it = chosen.begin(); it != chosen.end(); ++it) {
            if (it->response < best.response &&
                (weakest == chosen.end() || it->response < weakest->response))
              weakest = it;
          }
          if (weakest == chosen.end())
            full = true;
          else
            *weakest = best;
        }
        if (full) break;
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            if (int64_t{x - best.x} * (x - best.x) + int64_t{y - best.y} * (y - best.y) < r2)
              at(x, y) = 0;
          }
        }
      }
    }
  }
  return chosen;
}

TEST(Corners, ChoiceFollowsItsRuleOnSparseGradients) {
  // Sparse gradient blobs of many strengths make many local peaks of every size, near and apart;
  // grids with remainders, few and many picks, radii and lists short enough to fill.
  cv::RNG random(13);
  const int w = 97, h = 71;
  Gradients gradients;
  ASSERT_TRUE(gradients.x.create(nullptr, w, h) && gradients.y.create(nullptr, w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool on = random.uniform(0, 7) == 0;
      gradients.x.row(y)[x] =
          static_cast<int8_t>(on ? random.uniform(-60, 61) : random.uniform(-2, 3));
      gradients.y.row(y)[x] =
          static_cast<int8_t>(on ? random.uniform(-60, 61) : random.uniform(-2, 3));
    }
  }
  // And a map of equal stamps, a gradient across next to one down, which ties responses within a
  // stamp and between stamps.
  Gradients stamps;
  ASSERT_TRUE(stamps.x.create(nullptr, w, h) && stamps.y.create(nullptr, w, h));
  for (int y = 0; y < h; ++y) {
    std::fill_n(stamps.x.row(y), w, 0);
    std::fill_n(stamps.y.row(y), w, 0);
  }
  for (int y = 4; y < h - 4; y += random.uniform(5, 12)) {
    for (int x = 4; x < w - 4; x += random.uniform(4, 14)) {
      const auto strength = static_cast<int8_t>(random.uniform(0, 3) == 0 ? 30 : 40);
      stamps.x.row(y)[x] = strength;
      stamps.y.row(y)[x + 1] = strength;
    }
  }
  struct Case {
    CornerSearch search;
    int most;
  };
  const Case kCases[] = {
      {{{10, 10, 87, 61}, 5, 4, 5, 4}, 128}, {{{10, 10, 87, 61}, 4, 5, 5, 9}, 128},
      {{{10, 10, 87, 61}, 5, 4, 5, 4}, 12},  {{{3, 2, 95, 70}, 3, 3, 7, 6}, 20},
      {{{1, 1, 96, 70}, 7, 2, 2, 3}, 9},     {{{10, 10, 87, 61}, 2, 2, 40, 0}, 128},
      {{{10, 10, 87, 61}, 1, 1, 3, 25}, 2}};
  for (const Gradients* map : {&gradients, &stamps}) {
    for (const auto& [search, most] : kCases) {
      const Gradients& gradients = *map;
      std::vector<Corner> corners(most);
      const std::optional<int> count =
          calcHarrisMinEigenValue3x3(nullptr, gradients, search, corners);
      const std::vector<Corner> expected = cornersByRule(gradients, search, most);
      SCOPED_TRACE(testing::Message()
                   << search.columns << " x " << search.rows << ", " << search.picksPerCell
                   << " picks, radius " << search.radius << ", at most " << most);
      ASSERT_TRUE(count);
      ASSERT_EQ(*count, static_cast<int>(expected.size()));
      for (int i = 0; i < *count; ++i) {
        EXPECT_EQ(std::tie(corners[i].x, corners[i].y, corners[i].response),
                  std::tie(expected[i].x, expected[i].y, expected[i].response))
            << i;
      }
    }
  }
}

TEST(Tracker, KeepsTheStrongestCornersApart) {
  // Dots of rising brightness; the last has a weaker neighbour within the radius of 20.
  cv::Mat gray = cv::Mat::zeros(160, 400, CV_8UC1);
  const cv::Point dots[] = {{30, 30}, {100, 30}, {170, 60}, {60, 130}, {140, 130}};
  for (int i = 0; i < 5; ++i) gray({dots[i] - cv::Point(1, 1), cv::Size(3, 3)}) = 130 + 30 * i;
  gray({149, 129, 3, 3}) = 200;

  EXPECT_EQ(trackerOf(gray, 1)->featureCount, 5);
  const OwnedTracker tracker = trackerOf(gray, 1, kNightTracking, 3);
  ASSERT_EQ(tracker->featureCount, 3);
  const int expected[] = {3, 4, 2};
  for (int i = 0; i < 3; ++i) {
    const Feature& feature = tracker->reference.features[i];
    EXPECT_EQ(cv::Point(feature.x, feature.y), dots[expected[i]]);
  }
}

// The features of dots (3 x 3, of the given brightness) on black, in the order found.
std::vector<cv::Point> featuresOfDots(cv::Size size,
                                      std::initializer_list<std::pair<cv::Point, int>> dots,
                                      int columns, int rows, int picks, int maxFeatures) {
  cv::Mat gray = cv::Mat::zeros(size, CV_8UC1);
  for (const auto& [at, brightness] : dots)
    gray({at - cv::Point(1, 1), cv::Size(3, 3)}) = brightness;
  const OvraImage image = describe(gray);
  const OwnedTracker tracker(
      createTracker(nullptr, &image, columns, rows, picks, maxFeatures, 1, nullptr, nullptr));
  std::vector<cv::Point> found;
  for (int i = 0; i < tracker->featureCount; ++i) {
    const Feature& feature = tracker->reference.features[i];
    found.emplace_back(feature.x, feature.y);
  }
  return found;
}

TEST(Tracker, ChoosesCornersByItsRulesOfCellsAndDistance) {
  // 400 x 160 with a grid of 5 x 4: cells of 76 x 35 from (10, 10), and a radius of 20.
  const std::vector<cv::Point> found =
      featuresOfDots({400, 160},
                     {// equals in one cell and in neighbouring cells, nearer than the radius
                      {{30, 20}, 200},
                      {{36, 28}, 200},
                      {{78, 60}, 200},
                      {{94, 60}, 200},
                      // exactly the radius apart, off the axes
                      {{120, 95}, 200},
                      {{132, 111}, 150},
                      // on the search area's first column
                      {{10, 130}, 200}},
                     5, 4, 5, 128);
  EXPECT_EQ(found, (std::vector<cv::Point>{{30, 20}, {78, 60}, {120, 95}, {132, 111}, {10, 130}}));
  // 382 columns make cells of 77, 77, 76, 76 and 76, the last of which ends at 392.
  EXPECT_EQ(featuresOfDots({402, 160}, {{{391, 30}, 200}}, 5, 4, 1, 128),
            (std::vector<cv::Point>{{391, 30}}));

  // Full of features, an equal one does not take a place.
  EXPECT_EQ(featuresOfDots({400, 160}, {{{30, 20}, 200}, {{300, 130}, 200}}, 5, 4, 5, 1),
            (std::vector<cv::Point>{{30, 20}}));
  // The longer side of the image gets the larger count of cells, however the grid is given.
  for (const auto& [columns, rows] : {std::pair(5, 4), {4, 5}}) {
    EXPECT_EQ(featuresOfDots({400, 160}, {{{70, 30}, 200}, {{95, 30}, 150}}, columns, rows, 1, 128)
                  .size(),
              2u)
        << columns;
  }
}

TEST(Tracker, PlansItsSearchAndScoresAndCountsByItsRules) {
  // The search: the image less a margin of 10, the longer grid side along the longer image side
  // (a square takes the grid as given), and a radius of a quarter of the longer side per cell.
  for (const cv::Size size : {cv::Size(400, 160), cv::Size(160, 400), cv::Size(200, 200)}) {
    const cv::Mat gray = blobs(size, 3);
    const OwnedTracker tracker = trackerOf(gray, 1);
    ASSERT_TRUE(tracker);
    GrayPlane plane;
    Gradients gradients;
    ASSERT_TRUE(plane.create(nullptr, size.width, size.height) &&
                gradients.x.create(nullptr, size.width, size.height) &&
                gradients.y.create(nullptr, size.width, size.height));
    extractGrayData(describe(gray), plane);
    ASSERT_EQ(buildGradients(plane, gradients), kOk);
    const bool swap = size.width != size.height && (size.width > size.height) != (5 > 4);
    const int columns = swap ? 4 : 5, rows = swap ? 5 : 4;
    const CornerSearch search = {{10, 10, size.width - 10, size.height - 10},
                                 columns,
                                 rows,
                                 5,
                                 std::max(size.width, size.height) / std::max(columns, rows) / 4};
    const std::vector<Corner> expected = cornersByRule(gradients, search, 128);
    ASSERT_EQ(tracker->featureCount, static_cast<int>(expected.size())) << size;
    for (int i = 0; i < tracker->featureCount; ++i) {
      EXPECT_EQ(cv::Point2f(tracker->reference.features[i].x, tracker->reference.features[i].y),
                cv::Point2f(expected[i].x, expected[i].y))
          << size << " " << i;
    }
  }

  // Tracking: the count is of the features not lost, and each score is the distance to the
  // descriptor at the whole-pixel part of the new position, rounded down also when it moved left.
  const cv::Mat gray = blobs({240, 180}, 5);
  const OwnedTracker tracker = trackerOf(gray, 2);
  ASSERT_TRUE(tracker);
  cv::Mat other = blobs({240, 180}, 99);
  gray(cv::Rect(0, 0, 120, 180)).copyTo(other(cv::Rect(0, 0, 120, 180)));  // half of another scene
  int lostSomewhere = 0;
  for (const auto& [index, frame] : {std::pair(0, shifted(gray, {-2.6f, 1.3f})), {1, other}}) {
    const int found = track(tracker, frame, index);
    int notLost = 0;
    GrayPlane plane;
    ASSERT_TRUE(plane.create(nullptr, frame.cols, frame.rows));
    extractGrayData(describe(frame), plane);
    for (int i = 0; i < tracker->featureCount; ++i) {
      const Feature& reference = tracker->reference.features[i];
      const Feature& moved = tracker->frames[index].features[i];
      if (moved.score == kTrackLost) {
        EXPECT_EQ(moved.x, reference.x);
        ++lostSomewhere;
        continue;
      }
      ++notLost;
      const int dx = static_cast<int>(std::lround((moved.x - reference.x) * 16));
      const int dy = static_cast<int>(std::lround((moved.y - reference.y) * 16));
      const Descriptor there = describePoint(plane, static_cast<int>(reference.x) + (dx >> 4),
                                             static_cast<int>(reference.y) + (dy >> 4));
      EXPECT_EQ(moved.score, hammingDistance(reference.descriptor, there)) << i;
    }
    EXPECT_EQ(found, notLost);
  }
  EXPECT_GT(lostSomewhere, 0);

  // Reliable pairs: scores from 0 to 44.
  Feature* features = tracker->frames[0].features.data();
  const int scores[] = {0, 44, 45, kTrackLost, 12};
  for (int i = 0; i < 5 && i < tracker->featureCount; ++i) features[i].score = scores[i];
  for (int i = 5; i < tracker->featureCount; ++i) features[i].score = 300;
  float refX[128], refY[128], curX[128], curY[128];
  ASSERT_GE(tracker->featureCount, 5);
  EXPECT_EQ(getTrackedPoints(tracker.get(), 0, refX, refY, curX, curY), 3);
  EXPECT_EQ(curX[1], features[1].x);
  EXPECT_EQ(curX[2], features[4].x);
}

TEST(Tracker, FollowsShiftsInSeveralFramesAtOnceAndRejectsAnotherScene) {
  const cv::Mat gray = blobs({320, 240});
  const cv::Point2f moves[] = {{0, 0}, {2.25f, -0.5f}, {-13.5f, 9.75f}, {11, 12}};
  for (const TrackerRules& rules : {kNightTracking, kBurstTracking}) {
    const OwnedTracker tracker = trackerOf(gray, 5, rules);
    ASSERT_GT(tracker->featureCount, 60);
    {
      Thread threads[4];
      for (int i = 0; i < 4; ++i) {
        threads[i].startOrRun([&, i] { track(tracker, shifted(gray, moves[i]), i); });
      }
    }
    for (int i = 0; i < 4; ++i) {
      const auto [count, right] = pairsMovedBy(tracker, i, moves[i]);
      EXPECT_GT(count, 0.85 * tracker->featureCount) << moves[i];
      EXPECT_GT(right, 0.9 * count) << moves[i];
    }
    EXPECT_EQ(tracker->frames[0].features[0].score, 0);
    track(tracker, blobs(gray.size(), 99), 4);
    EXPECT_LT(pairsMovedBy(tracker, 4, {}).first, 0.15 * tracker->featureCount);
  }
}

TEST(Tracker, OnlyTheNightRulesFollowAPointIntoTheExtraRow) {
  const cv::Mat gray = randomImage({128, 96}, CV_8UC1, 0, 256);
  const OwnedTracker tracker = trackerOf(gray, 1);
  track(tracker, gray, 0);
  const FlowImages images = {tracker->reference.pyramid, tracker->gradients,
                             tracker->frames[0].pyramid, 1};
  EXPECT_TRUE(calcOnePointOffsetXY(images, 124, 93, 10, kNightTracking.flow));
  EXPECT_FALSE(calcOnePointOffsetXY(images, 124, 93, 10, kBurstTracking.flow));
  EXPECT_FALSE(calcOnePointOffsetXY(images, 125, 50, 10, kNightTracking.flow));
  EXPECT_FALSE(calcOnePointOffsetXY(images, 1, 50, 10, kNightTracking.flow));
}

TEST(Tracker, FollowsAPointFromTheLastStartOntoTheLastFinish) {
  // A start may lie three columns or two rows from the far edges; the end one further in. On one
  // level, as a coarser one would hold the point a pixel further from its edges.
  cv::Mat gray;
  cv::GaussianBlur(randomImage({128, 96}, CV_8UC1, 0, 256), gray, {7, 7}, 1.5);
  cv::normalize(gray, gray, 0, 255, cv::NORM_MINMAX);
  for (const auto& [move, start] :
       {std::pair(cv::Point(-1, 0), cv::Point(125, 50)), {cv::Point(0, -1), cv::Point(60, 94)}}) {
    const OwnedTracker tracker = trackerOf(gray, 1);
    track(tracker, shifted(gray, move), 0);
    const FlowImages images = {tracker->reference.pyramid, tracker->gradients,
                               tracker->frames[0].pyramid, 1};
    const auto found = calcOnePointOffsetXY(images, start.x, start.y, 10, kNightTracking.flow);
    ASSERT_TRUE(found) << start.x;
    EXPECT_LE(cv::norm(cv::Point(found->x, found->y) - 16 * move), 2) << start.x;
  }
}

TEST(Tracker, PairsOnlyFeaturesThatLookAlikeAfterTracking) {
  // Scores of 0 and 44 pass; 45 and a lost track do not.
  cv::Mat gray = cv::Mat::zeros(160, 400, CV_8UC1);
  for (const cv::Point at : {cv::Point(30, 30), {200, 30}, {30, 130}, {300, 130}}) {
    gray({at - cv::Point(1, 1), cv::Size(3, 3)}) = 200;
  }
  const OwnedTracker tracker = trackerOf(gray, 1);
  ASSERT_EQ(tracker->featureCount, 4);
  const int kScores[] = {0, 44, 45, kTrackLost};
  for (int i = 0; i < 4; ++i) {
    tracker->frames[0].features[i] = {100.f + i, 50.f - i, {}, kScores[i]};
  }
  float refX[4], refY[4], curX[4], curY[4];
  ASSERT_EQ(getTrackedPoints(tracker.get(), 0, refX, refY, curX, curY), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(refX[i], tracker->reference.features[i].x);
    EXPECT_EQ(refY[i], tracker->reference.features[i].y);
    EXPECT_EQ(curX[i], 100.f + i);
    EXPECT_EQ(curY[i], 50.f - i);
  }
}

// Pyramidal Lucas-Kanade as written, for the night rules: whole pixels on the coarse levels,
// sixteenths on the finest; the displacement in sixteenths, or nothing for a lost feature.
std::optional<cv::Point> plainTrack(const Tracker& tracker, int frame, int x0, int y0) {
  constexpr int R = 10;
  const GrayPyramid& ref = tracker.reference.pyramid;
  const GrayPyramid& cur = tracker.frames[frame].pyramid;
  struct Tensor {
    double xx, xy, yy;
    double det() const { return xx * yy - xy * xy; }
  };
  const auto tensor = [&](int l, int x, int y) {
    const Gradients& g = tracker.gradients[l];
    const int left = std::max(x - R, 0), right = std::min(x + R + 1, g.x.width);
    const int top = std::max(y - R, 0), bottom = std::min(y + R + 1, g.x.height);
    double xx = 0, xy = 0, yy = 0;
    for (int v = top; v < bottom; ++v) {
      for (int u = left; u < right; ++u) {
        xx += g.x.row(v)[u] * g.x.row(v)[u];
        xy += g.x.row(v)[u] * g.y.row(v)[u];
        yy += g.y.row(v)[u] * g.y.row(v)[u];
      }
    }
    const double area = (right - left) * (bottom - top);
    return Tensor{xx / area, xy / area, yy / area};
  };
  // The mean of (16 ref - frame at p + d/16) times the gradient, over the window kept inside.
  const auto mismatch = [&](int l, int x, int y, cv::Point d) -> std::optional<cv::Point2d> {
    const GrayPlane &r = ref[l], &f = cur[l];
    const Gradients& g = tracker.gradients[l];
    const int wx = d.x >> 4, wy = d.y >> 4, fx = d.x & 15, fy = d.y & 15;
    const int left = std::max({x - R, 0, -wx}),
              right = std::min({x + R + 1, r.width, r.width - wx});
    const int top = std::max({y - R, 0, -wy}),
              bottom = std::min({y + R + 1, r.height, r.height - wy});
    if (left >= right || top >= bottom) return std::nullopt;
    double sx = 0, sy = 0;
    for (int v = top; v < bottom; ++v) {
      for (int u = left; u < right; ++u) {
        const auto at = [&](int dv, int du) {
          return f.row(std::min(v + wy + dv, f.height - 1))[std::min(u + wx + du, f.width - 1)];
        };
        const int sample = ((16 - fy) * ((16 - fx) * at(0, 0) + fx * at(0, 1)) +
                            fy * ((16 - fx) * at(1, 0) + fx * at(1, 1)) + 8) >>
                           4;
        const int e = 16 * r.row(v)[u] - sample;
        sx += e * g.x.row(v)[u];
        sy += e * g.y.row(v)[u];
      }
    }
    const double n = 16.0 * (right - left) * (bottom - top);
    return cv::Point2d(sx / n, sy / n);
  };
  const auto step = [](const Tensor& t, cv::Point2d b) {
    return cv::Point2d((t.yy * b.x - t.xy * b.y) / t.det(), (t.xx * b.y - t.xy * b.x) / t.det());
  };
  const auto reaches = [](cv::Point d) { return std::abs(d.x) >= R || std::abs(d.y) >= R; };

  const int w = ref[0].width, h = ref[0].height;
  if (x0 < 2 || x0 > w - 3 || y0 < 2 || y0 > h - 2) return std::nullopt;
  const Tensor t0 = tensor(0, x0, y0);
  if (cornerStrength(static_cast<int>(t0.xx), static_cast<int>(t0.xy), static_cast<int>(t0.yy)) <
      20)
    return std::nullopt;
  cv::Point d;
  for (int l = tracker.levels - 1; l > 0; --l) {
    const int x = x0 >> l, y = y0 >> l;
    const Tensor t = tensor(l, x, y);
    if (std::abs(t.det()) < 256) return std::nullopt;
    const cv::Point start = d;
    for (int i = 0; i < 10; ++i) {
      const auto b = mismatch(l, x, y, 16 * d);
      if (!b) return std::nullopt;
      const cv::Point2d delta = step(t, *b);
      d = {static_cast<int>(std::round(d.x + delta.x)),
           static_cast<int>(std::round(d.y + delta.y))};
      if (x + d.x < 1 || x + d.x > ref[l].width - 2 || y + d.y < 1 || y + d.y > ref[l].height - 1)
        return std::nullopt;
      if (std::abs(delta.x) < 0.4 && std::abs(delta.y) < 0.4) break;
    }
    if (reaches(d - start) && reaches(d)) return std::nullopt;
    d *= 2;
  }
  if (std::abs(t0.det()) < 256) return std::nullopt;
  const cv::Point start = 16 * d;
  d = start;
  for (int i = 0; i < 10; ++i) {
    const auto b = mismatch(0, x0, y0, d);
    if (!b) return std::nullopt;
    const cv::Point2d delta = step(t0, *b);
    d += cv::Point(static_cast<int>(16 * delta.x + 0.5), static_cast<int>(16 * delta.y + 0.5));
    if (16 * x0 + d.x < 48 || (16 * x0 + d.x) >> 4 >= w - 3 || 16 * y0 + d.y < 48 ||
        (16 * y0 + d.y) >> 4 > h - 3)
      return std::nullopt;
    if (std::abs(delta.x) < 0.04 && std::abs(delta.y) < 0.04) break;
  }
  const cv::Point moved((d.x - start.x) >> 4, (d.y - start.y) >> 4);
  if (reaches(moved) && reaches(cv::Point(d.x >> 4, d.y >> 4))) return std::nullopt;
  return d;
}

TEST(Tracker, FollowsEveryFeatureAsItsPlainForm) {
  // Shifts in fractions of a pixel and beyond the window, and another scene, where most are lost.
  const cv::Mat gray = blobs({320, 240});
  for (const cv::Point2f move : {cv::Point2f(2.3f, -1.6f),
                                 {-7.7f, 5.2f},
                                 {12.4f, 0.3f},
                                 {0.53f, 0.71f},
                                 {-3.31f, -2.42f},
                                 {25.5f, -3},
                                 {}}) {
    const OwnedTracker tracker = trackerOf(gray, 1);
    track(tracker, move == cv::Point2f() ? blobs(gray.size(), 99) : shifted(gray, move), 0);
    int lost = 0;
    for (int i = 0; i < tracker->featureCount; ++i) {
      const Feature& from = tracker->reference.features[i];
      const Feature& to = tracker->frames[0].features[i];
      const auto expected =
          plainTrack(*tracker, 0, static_cast<int>(from.x), static_cast<int>(from.y));
      lost += !expected;
      ASSERT_EQ(to.score == kTrackLost, !expected) << i;
      if (!expected) continue;
      EXPECT_EQ(to.x, from.x + expected->x / 16.f) << i;
      EXPECT_EQ(to.y, from.y + expected->y / 16.f) << i;
    }
    // The far shift and the other scene lose some, the near shifts few.
    EXPECT_EQ(lost > 5, move.x > 20 || move == cv::Point2f()) << move << " " << lost;
  }
}

TEST(Tracker, TakesAPointWhoseWindowJustMeetsTheCornerAndSolveBounds) {
  // Gradients written straight into the window of a point ten rows from the bottom, which is
  // clipped to 21 x 20 pixels; the frame equals the reference, so a point that passes stays put.
  // By pairs of pixels with opposite vertical signs, the mean of gx gy is 0.
  const cv::Mat gray = randomImage({64, 64}, CV_8UC1, 0, 256);
  const struct {
    int (*across)(int k);  // |gx| of the pair k / 2
    int (*down)(int k);    // |gy|
    bool tracked;
  } kCases[] = {// 16 and 16: a determinant of exactly 256
                {[](int) { return 4; }, [](int) { return 4; }, true},
                // 16 and 15.97: just below
                {[](int) { return 4; }, [](int k) { return k < 2 ? 3 : 4; }, false},
                // 16 and 16.9: 270.4
                {[](int) { return 4; }, [](int k) { return k < 42 ? 5 : 4; }, true},
                // 10 and 36: a corner strength of exactly 20
                {[](int k) { return k < 60 ? 4 : 3; }, [](int) { return 6; }, true},
                // 9.98 and 36: cut to 9, a strength of 18
                {[](int k) { return k < 59 ? 4 : 3; }, [](int) { return 6; }, false}};
  for (const auto& test : kCases) {
    const OwnedTracker tracker = trackerOf(gray, 1);
    track(tracker, gray, 0);
    Gradients& g = tracker->gradients[0];
    for (int k = 0; k < 420; ++k) {
      const int x = 22 + k % 21, y = 44 + k / 21;
      g.x.row(y)[x] = static_cast<int8_t>(test.across(k));
      g.y.row(y)[x] = static_cast<int8_t>(k % 2 == 0 ? test.down(k) : -test.down(k));
    }
    const FlowImages images = {tracker->reference.pyramid, tracker->gradients,
                               tracker->frames[0].pyramid, 1};
    const auto found = calcOnePointOffsetXY(images, 32, 54, 10, kNightTracking.flow);
    EXPECT_EQ(found.has_value(), test.tracked) << test.down(0) << " " << test.across(0);
    if (found) {
      EXPECT_EQ(cv::Point(found->x, found->y), cv::Point());
    }
  }
}

TEST(Tracker, UpdateMakesTheFrameTheReference) {
  const cv::Mat gray = blobs({200, 160});
  const OwnedTracker tracker = trackerOf(gray, 1);
  track(tracker, shifted(gray, {3, 2}), 0, 1);
  track(tracker, shifted(gray, {4, 6}), 0);
  EXPECT_GT(pairsMovedBy(tracker, 0, {1, 4}).second, 0.8 * tracker->featureCount);
}

TEST(Tracker, TakesFlatAndTinyImagesAndRefusesBadFrameNumbers) {
  for (const cv::Mat& gray :
       {cv::Mat(40, 40, CV_8UC1, cv::Scalar(9)), cv::Mat(cv::Mat::eye(2, 3, CV_8UC1))}) {
    const OwnedTracker tracker = trackerOf(gray, 16);
    EXPECT_EQ(tracker->featureCount, 0);
    EXPECT_EQ(track(tracker, gray, 15), 0);
  }
  const cv::Mat gray = blobs({64, 64});
  EXPECT_FALSE(trackerOf(gray, 17));
  EXPECT_FALSE(trackerOf(gray, 0));
  EXPECT_EQ(track(trackerOf(gray, 2), gray, 2), 0);
  EXPECT_EQ(trackerOf(cv::Mat::zeros(720, 1280, CV_8UC1), 1)->levels, 3);
  EXPECT_EQ(trackerOf(cv::Mat::zeros(720, 1281, CV_8UC1), 1)->levels, 4);
}

TEST(Tracker, LeaksNothingWhicheverAllocationFails) {
  const cv::Mat gray = blobs({64, 64});
  for (int skip = 0;; ++skip) {
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc, skip);
    const bool made = trackerOf(gray, 2, kBurstTracking) != nullptr;
    EXPECT_EQ(spy.liveBlocks(), 0);
    ASSERT_EQ(made, spy.failedCalls() == 0);
    if (made) break;
  }
}

}  // namespace
}  // namespace zephyl::test
