/*
 * Checks the steps that align one raw frame to another: matching histograms, tracking points,
 * estimating a homography by random sampling, finding the rectangle that stays valid after the
 * warp, and warping the raw mosaic in blocks. Several tests write the rule out plainly, as
 * plainRansac, matchTableByRule, plainCropRect and plainBlockWarp do, and compare its output with
 * the code under test, in most cases for exact equality. A change to the arithmetic, rounding or
 * order of draws on one side therefore has to be made on the other. Pairs carries the matched
 * points through the estimation tests, and similarity and cornerError build and compare the
 * mappings. Random input comes from fixed seeds, so failures repeat.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "imgcore/imgproc.h"
#include "imgcore/ovra_image.h"
#include "raw/histogram_match.h"
#include "raw/previews.h"
#include "raw/ransac.h"
#include "raw/tracker.h"
#include "raw/valid_rect.h"
#include "raw/warp.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

constexpr zvk::Size kSize = {1000, 750};

// Builds a mapping that turns and scales about the origin and then shifts, with A stored row by
// row and p left at its default. similarity(0, 1, 3, 2) sends (x, y) to (x + 3, y + 2).
Homography similarity(double degrees, double scale, double dx = 0, double dy = 0) {
  const double c = scale * std::cos(degrees * CV_PI / 180),
               s = scale * std::sin(degrees * CV_PI / 180);
  return {{c, -s, s, c}, {dx, dy}};
}

// Returns the largest distance between the two images of a corner, so that errors in A, t and p
// are judged together in pixels. Bit 0 of the index picks the right side and bit 1 the bottom:
// corner 2 is (0, height).
double cornerError(const Homography& a, const Homography& b, zvk::Size size) {
  double worst = 0;
  for (int corner = 0; corner < 4; ++corner) {
    const PointD v = {1.0 * (corner & 1) * size.width, 1.0 * (corner >> 1) * size.height};
    worst = std::max(worst, std::hypot(a.map(v).x - b.map(v).x, a.map(v).y - b.map(v).y));
  }
  return worst;
}

// Holds matched points in fixed arrays of 128, so count must not exceed that. The default
// constructor leaves the coordinates unset; a test fills them and sets count itself. The generator
// starts from its fixed default state, so each new object draws the same sequence.
struct Pairs {
  Pairs() = default;
  Pairs(const Homography& truth, int n, double noise = 0) : count(n) {
    for (int i = 0; i < n; ++i) {
      refX[i] = random.uniform(0, kSize.width);
      refY[i] = random.uniform(0, kSize.height);
      const PointD to = truth.map({refX[i], refY[i]});
      curX[i] = to.x + random.gaussian(noise);
      curY[i] = to.y + random.gaussian(noise);
    }
  }
  // Moves the frame points of the first outOfTen pairs in each ten by up to 40 pixels per axis and
  // leaves the reference points alone. With 100 pairs, spoil(3) moves 30. The moves add up when it
  // is called again.
  void spoil(int outOfTen) {
    for (int i = 0; i < count; ++i) {
      if (i % 10 >= outOfTen) continue;
      curX[i] += random.uniform(-40.f, 40.f);
      curY[i] += random.uniform(-40.f, 40.f);
    }
  }
  int estimate(Homography& model, zvk::Size size = kSize) const {
    // The search works in memory provided by the caller, whose size depends on the number of
    // pairs.
    std::vector<char> workspace(ransacWorkspaceSize(count));
    return RansacPerspective(workspace.data(), size.width, size.height, refX, refY, curX, curY,
                             count, model.A.data(), model.t.data(), model.p.data());
  }
  // The view points into this object's arrays and takes count as it is now. It must not outlive
  // the object, and needs taking again after count changes.
  PointPairs view() const { return {refX, refY, curX, curY, count}; }

  float refX[128], refY[128], curX[128], curY[128];
  int count = 0;
  cv::RNG random;
};

TEST(Ransac, RecoversAPerspectiveMappingFromCleanAndSpoiltPairs) {
  Homography truth = similarity(1.5, 1.01, 12, -7);
  // The denominator is 1 - p[0] x - p[1] y, so at the corner (1000, 750) it is 1 - 0.008 + 0.00375
  // = 0.99575.
  truth.p = {8e-6, -5e-6};
  Homography model;
  EXPECT_EQ(Pairs(truth, 20).estimate(model), 0);
  EXPECT_LT(cornerError(model, truth, kSize), 1e-3);

  // A perspective so slight that the fit's system for it is nearly singular.
  Homography slight = truth;
  slight.p = {3e-8, -2e-8};
  EXPECT_EQ(Pairs(slight, 20).estimate(model), 0);
  EXPECT_LT(cornerError(model, slight, kSize), 1e-4);

  Pairs pairs(truth, 100, 0.15);
  // Thirty of the pairs become outliers, while a noise of 0.15 keeps the others well within the
  // one pixel that makes an inlier.
  pairs.spoil(3);
  EXPECT_EQ(pairs.estimate(model), 0);
  EXPECT_LT(cornerError(model, truth, kSize), 0.3);
}

TEST(Ransac, AcceptsOnlyWhatAHandCanCause) {
  // The cases lie on both sides of the plausible range: scales between 0.95 and 1 / 0.95 = 1.0526,
  // and slopes up to about 0.07, or four degrees. For p = 1e-4 the denominator at x = 1000 is 0.9,
  // which stretches the top edge by 1 / 0.9 = 1.11, too much.
  const std::pair<Homography, int> kCases[] = {{similarity(0, 1, 3, 2), 0},
                                               {similarity(3.5, 1.03), 0},
                                               {similarity(10, 1), kNoPlausibleModel},
                                               {similarity(0, 1.1), kNoPlausibleModel},
                                               {similarity(0, 0.94), kNoPlausibleModel},
                                               {{.A = {1, 0.1, 0, 1}}, kNoPlausibleModel},
                                               {{.p = {1e-4, 0}}, kNoPlausibleModel}};
  for (const auto& [truth, result] : kCases) {
    Homography model;
    EXPECT_EQ(Pairs(truth, 20).estimate(model), result);
    // A refused search must leave the default mapping in the model, not the implausible candidate
    // it found.
    EXPECT_LT(cornerError(model, result == 0 ? truth : Homography{}, kSize), 1e-3);
  }
}

TEST(Ransac, ReportsTooFewAndCollinearPairs) {
  Homography model;
  // Four pairs cannot determine the model, but the call still reports their common shift. The
  // coordinates are drawn as whole numbers, so the shift is exact in float and can be compared for
  // equality.
  const Pairs few(similarity(0, 1, 3, 2), 4);
  EXPECT_EQ(few.estimate(model), kTooFewPairs);
  EXPECT_EQ(model.t, (std::array<double, 2>{3, 2}));
  // Called directly with the same four pairs, this function gives the same code but clears the
  // shift left in model by the call before.
  EXPECT_EQ(estimateHomography(nullptr, kSize, few.view(), model), kTooFewPairs);
  EXPECT_EQ(model.t, (std::array<double, 2>{}));

  Pairs line(similarity(0, 1, 3, 0), 20);
  // One constant y on each side puts all points on a line and makes the shift in y 105 - 100 = 5.
  // The search finds no usable sample, while the direct fit reports degenerate points and still
  // delivers the shift (3, 5).
  std::fill_n(line.refY, 20, 100);
  std::fill_n(line.curY, 20, 105);
  EXPECT_EQ(line.estimate(model), kTooFewPairs);
  EXPECT_EQ(calcPerspectiveMatrix(line.view(), model), kDegeneratePoints);
  EXPECT_LT(cornerError(model, similarity(0, 1, 3, 5), kSize), 1e-9);

  // Points within a tenth of a pixel of each other, but not in line, still have a fit.
  Pairs cluster(similarity(1, 1.01, 3, 2), 5);
  // The points lie on a parabola from (500, 400) to (500.08, 400.08), so no three are in line.
  // Floats near 500 are about 0.00003 apart, fine enough to keep the bend.
  for (int i = 0; i < 5; ++i) {
    cluster.refX[i] = 500 + 0.02f * i;
    cluster.refY[i] = 400 + 0.005f * i * i;
    const PointD to = similarity(1, 1.01, 3, 2).map(cluster.view().ref(i));
    cluster.curX[i] = static_cast<float>(to.x);
    cluster.curY[i] = static_cast<float>(to.y);
  }
  EXPECT_EQ(calcPerspectiveMatrix(cluster.view(), model), 0);
}

TEST(Ransac, KeepsTheBestModelWhenFewerThanFivePairsAgree) {
  // The last sample drawn is a worse fit than the best one.
  const Pairs pairs(similarity(0, 1), 7, 6);
  Homography model;
  ASSERT_EQ(pairs.estimate(model), 0);
  int inliers = 0;
  for (int i = 0; i < pairs.count; ++i) {
    const PointD to = model.map(pairs.view().ref(i));
    inliers += std::hypot(to.x - pairs.curX[i], to.y - pairs.curY[i]) <= 1;
  }
  EXPECT_GE(inliers, 2);
  EXPECT_LT(inliers, 5);
}

// One step of the search's generator: multiply with carry, the low half taken as signed.
uint32_t nextDraw(uint64_t& state) {
  // The low half is sign-extended before the multiplication, and the product fits in 64 bits. From
  // UINT64_MAX the low half is -1 and the carry 4294967295, so the first draw is 4294967295 -
  // 4164903690 = 130063605.
  const auto low = static_cast<int64_t>(static_cast<int32_t>(state & 0xFFFFFFFF));
  state = static_cast<uint64_t>(low * 4164903690) + (state >> 32);
  return static_cast<uint32_t>(state);
}

// The order in which a draw visits the pairs: each step swaps a random later pair forward.
std::vector<int> drawOrder(int n, int steps, uint64_t& state) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Taking the draw modulo n - j and adding j picks from the positions not yet settled. With n =
  // 10 the first draw ends in 5, so pair 5 moves to the front. steps must not exceed n, or the
  // divisor reaches zero.
  for (int j = 0; j < steps; ++j) std::swap(order[j], order[nextDraw(state) % (n - j) + j]);
  return order;
}

// The whole search as written, from the pieces tested on their own: draws of five well-spread
// pairs, fits, inlier counts, the adaptive number of draws, and the refit on the best model's
// inliers. With fewer than five of them the best model stands.
std::pair<int, Homography> plainRansac(const Pairs& pairs, zvk::Size size) {
  const int n = pairs.count, least = std::min(size.width, size.height);
  // The division is between integers: a shorter side of 750 gives 46, one of 80 gives 5, and
  // anything below 80 gives the floor of 4.
  const double minDist = least > 79 ? least / 16 : 4;
  const PointPairs all = pairs.view();
  const auto inliersOf = [&](const Homography& m) {
    std::vector<int> inliers;
    for (int i = 0; i < n; ++i) {
      // A pair almost on the horizon is no inlier; mapping it would divide by nearly zero.
      if (std::abs(m.denominator(all.ref(i))) < 1e-12) continue;
      const PointD to = m.map(all.ref(i));
      const double dx = to.x - all.curX[i], dy = to.y - all.curY[i];
      // The comparison includes equality, so a pair exactly one pixel off agrees.
      if (dx * dx + dy * dy <= 1) inliers.push_back(i);
    }
    return inliers;
  };
  // Tells whether a candidate is too near an accepted point, in L1 distance, or nearly in line
  // with two of them. The cross product against the dot product compares the tangent of the angle
  // seen from the earlier point k with that of about one degree. The absolute values catch points
  // on opposite sides of k as well.
  const auto crowds = [&](const float* xs, const float* ys, int count, float x, float y) {
    for (int k = 0; k < count; ++k) {
      if (std::abs(x - xs[k]) + std::abs(y - ys[k]) <= minDist) return true;
      for (int k2 = k + 1; k2 < count; ++k2) {
        const double d1x = x - xs[k], d1y = y - ys[k], d2x = xs[k2] - xs[k], d2y = ys[k2] - ys[k];
        if (std::abs(d1y * d2x - d1x * d2y) <
            std::abs(d1x * d2x + d1y * d2y) * 0.017444444444444446)
          return true;
      }
    }
    return false;
  };
  // Copies the chosen pairs in the order of the indices. The fit sums them in that order, which
  // matters for equality to the last bit.
  const auto gather = [&](const std::vector<int>& which) {
    Pairs chosen;
    chosen.count = static_cast<int>(which.size());
    for (int k = 0; k < chosen.count; ++k) {
      chosen.refX[k] = all.refX[which[k]];
      chosen.refY[k] = all.refY[which[k]];
      chosen.curX[k] = all.curX[which[k]];
      chosen.curY[k] = all.curY[which[k]];
    }
    return chosen;
  };

  uint64_t state = UINT64_MAX;
  // The index is filled once and stays shuffled between draws, so every draw depends on the ones
  // before it.
  std::vector<int> index(n);
  std::iota(index.begin(), index.end(), 0);
  Homography best;
  int bestCount = 0;
  for (int draw = 0, limit = 1000; draw < limit; ++draw) {
    std::vector<int> sample;
    // A crowded candidate is passed over for the rest of this draw, not put back. The sample can
    // therefore stay short after all n pairs were tried.
    for (int j = 0; j < n && sample.size() < 5; ++j) {
      std::swap(index[j], index[nextDraw(state) % (n - j) + j]);
      const Pairs chosen = gather(sample);
      const int c = index[j];
      // The candidate has to be well placed in both images; either one can reject it.
      if (!crowds(chosen.refX, chosen.refY, chosen.count, all.refX[c], all.refY[c]) &&
          !crowds(chosen.curX, chosen.curY, chosen.count, all.curX[c], all.curY[c])) {
        sample.push_back(c);
      }
    }
    // One short sample ends the whole search, even after good draws. The best model so far is
    // returned along with the code.
    if (sample.size() < 5) return {kTooFewPairs, best};
    Homography fit;
    // The temporary from gather lives until the call returns, which is as long as its view is
    // used.
    if (const int result = calcPerspectiveMatrix(gather(sample).view(), fit); result != 0) {
      return {result, fit};
    }
    const int count = static_cast<int>(inliersOf(fit).size());
    // The strict comparison keeps the earlier of two models with equal counts. An implausible
    // model is ignored however many pairs agree with it.
    if (count > bestCount && isPlausibleHomography(size, fit)) {
      best = fit;
      bestCount = count;
      // No later draw could beat agreement of all pairs.
      if (count == n) break;
      // The limit is replaced only when the best model improves, and the loop ends once draw has
      // reached it, possibly at once.
      limit = updateIterNum5(count, n);
    }
  }
  if (bestCount == 0) return {kNoPlausibleModel, {}};
  const std::vector<int> inliers = inliersOf(best);
  if (inliers.size() < 5) return {0, best};
  Homography refit;
  const int result = calcPerspectiveMatrix(gather(inliers).view(), refit);
  // A refit beyond the plausible range is dropped for the model it started from, while the code
  // returned is still that of the refit.
  return {result, isPlausibleHomography(size, refit) ? refit : best};
}

TEST(Ransac, EqualsThePlainSearchOnNoisyAndSpoiltPairs) {
  // Few pairs make ties of inlier counts; noise of about a pixel makes inlier sets differ.
  for (int seed = 0; seed < 40; ++seed) {
    cv::RNG random(seed);
    // Seeds 0 to 29 give 5 to 14 pairs, three seeds for each count; the last ten seeds use 40
    // pairs.
    const int n = seed < 30 ? 5 + seed % 10 : 40;
    Homography truth = similarity(random.uniform(-2.0, 2.0), random.uniform(0.98, 1.02),
                                  random.uniform(-20.0, 20.0), random.uniform(-20.0, 20.0));
    truth.p = {random.uniform(-1e-5, 1e-5), random.uniform(-1e-5, 1e-5)};
    Pairs pairs;
    pairs.count = n;
    const double noise = random.uniform(0.2, 1.2);
    for (int i = 0; i < n; ++i) {
      pairs.refX[i] = random.uniform(0.f, 1000.f);
      pairs.refY[i] = random.uniform(0.f, 750.f);
      const PointD to = truth.map({pairs.refX[i], pairs.refY[i]});
      // Every fourth pair gets an extra error of up to 30 pixels per axis.
      const double spoil = i % 4 == 3 ? 30 : 0;
      pairs.curX[i] =
          static_cast<float>(to.x + random.gaussian(noise) + random.uniform(-spoil, spoil));
      pairs.curY[i] =
          static_cast<float>(to.y + random.gaussian(noise) + random.uniform(-spoil, spoil));
    }
    Homography model;
    const int result = pairs.estimate(model);
    const auto [expectedResult, expected] = plainRansac(pairs, kSize);
    ASSERT_EQ(result, expectedResult) << seed;
    // These compare for exact equality, so both searches have to make the same draws and sum the
    // pairs in the same order.
    EXPECT_EQ(model.A, expected.A) << seed;
    EXPECT_EQ(model.t, expected.t) << seed;
    EXPECT_EQ(model.p, expected.p) << seed;
  }
}

TEST(Ransac, DrawsByItsGeneratorAndShuffle) {
  // Ten points on a circle: far apart and no three in line, so the first five drawn are taken.
  float x[10], y[10];
  for (int i = 0; i < 10; ++i) {
    x[i] = static_cast<float>(500 + 300 * std::cos(i * CV_PI / 5));
    y[i] = static_cast<float>(400 + 300 * std::sin(i * CV_PI / 5));
  }
  const PointPairs pairs = {x, y, x, y, 10};
  int32_t index[10];
  std::iota(index, index + 10, 0);
  float sample[4][10];
  PointPairBuffer drawn = {sample[0], sample[1], sample[2], sample[3], 0};
  uint64_t state = UINT64_MAX;
  // Neighbours on the circle are about 185 pixels apart, far more than the least distance of 4
  // passed here, so no candidate is turned down.
  ASSERT_EQ(drawSample(index, pairs, drawn, 5, state, 4), 5);

  uint64_t expectedState = UINT64_MAX;
  const std::vector<int> expected = drawOrder(10, 5, expectedState);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(drawn.refX[j], x[expected[j]]) << j;
  // The state and the shuffled index have to match too, because the next draw continues from both.
  EXPECT_EQ(state, expectedState);
  EXPECT_TRUE(std::equal(index, index + 10, expected.begin()));
}

TEST(Ransac, SamplesNoThreeAlmostInLineAndNoCrowdedFramePoints) {
  // Five pairs of one shift, placed by the order of the search's first draw: the third drawn lies
  // at a small angle from the line through the first two, seen from the first.
  uint64_t state = UINT64_MAX;
  const std::vector<int> order = drawOrder(5, 5, state);
  const double k = 0.017444444444444446;  // the tangent of about one degree
  // At 0.75 k the third point is at y = 103.9, too close to the line through the first two, and at
  // 1.25 k at y = 106.5, just far enough. In the last case the frame points are 10 + 10 = 20
  // apart, within the 46 that this image size demands. With five pairs, one rejection leaves too
  // few.
  const struct {
    double tangent;
    cv::Point2f crowd;  // the second frame point, from the first
    int result;
  } kCases[] = {{0.75 * k, {}, kTooFewPairs}, {1.25 * k, {}, 0}, {0.2, {10, 10}, kTooFewPairs}};
  for (const auto& test : kCases) {
    const cv::Point2f ref[5] = {{100, 100},
                                {700, 100},
                                {400, static_cast<float>(100 + 300 * test.tangent)},
                                {250, 600},
                                {800, 450}};
    Pairs pairs;
    pairs.count = 5;
    for (int i = 0; i < 5; ++i) {
      // A zero crowd means that the frame points are just the shifted reference points.
      const bool crowded = i == 1 && test.crowd != cv::Point2f();
      const cv::Point2f cur = (crowded ? ref[0] + test.crowd : ref[i]) + cv::Point2f(3, -2);
      // Storing point i at order[i] makes the first draw visit the points in the order of the
      // table.
      pairs.refX[order[i]] = ref[i].x;
      pairs.refY[order[i]] = ref[i].y;
      pairs.curX[order[i]] = cur.x;
      pairs.curY[order[i]] = cur.y;
    }
    Homography model;
    EXPECT_EQ(pairs.estimate(model), test.result) << test.tangent;
  }
}

TEST(Ransac, RefitsOnlyOnFiveInliersAndOnlyIntoAPlausibleModel) {
  const auto inliersOf = [](const Pairs& pairs, const Homography& model) {
    int count = 0;
    for (int i = 0; i < pairs.count; ++i) {
      const PointD to = model.map(pairs.view().ref(i));
      count += std::pow(to.x - pairs.curX[i], 2) + std::pow(to.y - pairs.curY[i], 2) <= 1;
    }
    return count;
  };
  const float refX[6] = {100, 900, 460, 150, 850, 480}, refY[6] = {80, 120, 300, 690, 650, 90};

  // Five pairs, one of them off: every draw takes all five, and their fit has four inliers, too
  // few to refit on.
  Pairs five;
  five.count = 5;
  for (int i = 0; i < 5; ++i) {
    five.refX[i] = refX[i];
    five.refY[i] = refY[i];
    // Only the third pair breaks the shift, by 2 pixels in x.
    five.curX[i] = refX[i] + 3 + (i == 2 ? 2 : 0);
    five.curY[i] = refY[i] - 2;
  }
  Homography fit, model;
  ASSERT_EQ(calcPerspectiveMatrix(five.view(), fit), 0);
  ASSERT_EQ(inliersOf(five, fit), 4);
  EXPECT_EQ(five.estimate(model), 0);
  // Later draws may take the same five pairs in another order, which changes the rounding of the
  // fit, hence a tolerance instead of equality.
  EXPECT_LT(cornerError(model, fit, kSize), 1e-9);

  // Six pairs of a scale just short of the limit; the one that the first draw leaves out lies
  // near enough to be an inlier, but pulls the refit past the limit.
  uint64_t state = UINT64_MAX;
  const std::vector<int> order = drawOrder(6, 6, state);
  // The scale 1.0525 is just inside the limit of 1 / 0.95 = 1.05263.
  const Homography truth = similarity(0, 1.0525, 2, -3);
  Pairs six;
  six.count = 6;
  for (int i = 0; i < 6; ++i) {
    const PointD to = truth.map({refX[i], refY[i]});
    six.refX[order[i]] = refX[i];
    six.refY[order[i]] = refY[i];
    // The last pair is 0.9 pixels off, within the inlier radius of one. Its place order[5] keeps
    // it out of the first draw.
    six.curX[order[i]] = static_cast<float>(to.x + (i == 5 ? 0.9 : 0));
    six.curY[order[i]] = static_cast<float>(to.y);
  }
  Homography refit;
  ASSERT_EQ(calcPerspectiveMatrix(six.view(), refit), 0);
  // This guards the test itself: if the fit to all six were plausible, the search would rightly
  // return it and the fallback would go untested.
  ASSERT_FALSE(isPlausibleHomography(kSize, refit));
  EXPECT_EQ(six.estimate(model), 0);
  EXPECT_LT(cornerError(model, truth, kSize), 1e-3);
}

TEST(Ransac, CountsAPairExactlyOnePixelOffAsAnInlier) {
  // The first draw takes five pairs of an integer shift, whose fit is that shift to the last bit;
  // the sixth lies exactly one pixel off it, so every pair agrees and the refit takes it in.
  uint64_t state = UINT64_MAX;
  const std::vector<int> order = drawOrder(6, 6, state);
  const float refX[6] = {100, 900, 460, 150, 840, 480}, refY[6] = {80, 120, 300, 690, 660, 90};
  Pairs pairs;
  pairs.count = 6;
  for (int i = 0; i < 6; ++i) {
    pairs.refX[order[i]] = refX[i];
    pairs.refY[order[i]] = refY[i];
    // Whole numbers are exact in float, so the distance is exactly 1 and not merely close to it.
    pairs.curX[order[i]] = refX[i] + 3 + (i == 5 ? 1 : 0);
    pairs.curY[order[i]] = refY[i] - 2;
  }
  Homography model, all;
  ASSERT_EQ(pairs.estimate(model), 0);
  ASSERT_EQ(calcPerspectiveMatrix(pairs.view(), all), 0);
  // The result must be the fit to all six pairs. If the sixth did not count, the refit would use
  // the other five and give the pure shift, which the next line excludes.
  EXPECT_LT(cornerError(model, all, kSize), 1e-9);
  EXPECT_GT(cornerError(model, similarity(0, 1, 3, -2), kSize), 1e-3);
}

TEST(Ransac, SamplesOnlyPairsFartherApartThanASixteenthOfTheImage) {
  // Five pairs of one shift, of which two lie `apart` from each other in L1 distance.
  const struct {
    zvk::Size size;
    float apart;
    int result;
  } kCases[] = {{{64, 48}, 4, kTooFewPairs},     {{64, 48}, 4.25f, 0},
                {{1000, 750}, 46, kTooFewPairs}, {{1000, 750}, 46.25f, 0},
                {{100, 80}, 5, kTooFewPairs},    {{100, 80}, 5.25f, 0}};
  for (const auto& test : kCases) {
    Pairs pairs;
    pairs.count = 5;
    // The first two points differ by apart / 2 on each axis, which makes their L1 distance apart.
    // For 1000 x 750 the bound is 750 / 16 = 46 in integers, so 46 is refused and 46.25 passes.
    const float refX[5] = {10, 10 + test.apart / 2, 600, 900, 300},
                refY[5] = {10, 10 + test.apart / 2, 40, 500, 700};
    for (int i = 0; i < 5; ++i) {
      pairs.refX[i] = refX[i];
      pairs.refY[i] = refY[i];
      pairs.curX[i] = refX[i] + 3;
      pairs.curY[i] = refY[i] - 2;
    }
    Homography model;
    EXPECT_EQ(pairs.estimate(model, test.size), test.result)
        << test.size.width << " " << test.apart;
  }
}

TEST(Ransac, PlausibilityIsItsRuleNearEveryBound) {
  // Models near each bound, against the rule written out in double precision.
  const auto plausible = [](double W, double H, const Homography& m) {
    const auto [a, b, c, d] = m.A;
    const auto [tx, ty] = m.t;
    const auto [px, py] = m.p;
    // These are the denominators at the top right, bottom left and bottom right corners; at the
    // origin it is 1.
    const double dx = 1 - px * W, dy = 1 - py * H, dxy = dx + dy - 1;
    // The top edge keeps sx / dx of its width and the left edge sy / dy of its height. The
    // identity gives 1 for both; p = {1e-4, 0} gives dx = 0.9 and a ratio of 1.11.
    const double sx = a + px * tx, sy = d + py * ty;
    // The same for the right edge, m1 / (dx dxy), and the bottom edge, m2 / (dy dxy).
    const double m1 = py * (c * W + ty) + dx * d, m2 = px * (b * H + tx) + dy * a;
    // The sideways drift of the edges: e1 / sx is the slope of the top edge and e2 / sy the slant
    // of the left one, while e3 and e4 belong to the right and bottom edges.
    const double e1 = c + px * ty, e2 = b + py * tx, e3 = py * (a * W + tx) + dx * b,
                 e4 = dy * c + px * (d * H + ty);
    const double k = 0.06977777777777779, lo = 0.95, hi = 1.0526315789473684;
    const auto within = [&](double v, double unit) { return lo * unit < v && v < hi * unit; };
    return dy * dxy > 0.05 && dx > 0.05 && dy > 0.05 && dx * dxy > 0.05 && sx > 0 && sy > 0 &&
           m1 > 0 && m2 > 0 && std::abs(e2) <= k * sy && std::abs(e1) <= k * sx &&
           std::abs(e3) <= k * m2 && std::abs(e4) <= k * m2 && within(sx, dx) && within(sy, dy) &&
           within(m1, dx * dxy) && within(m2, dy * dxy);
  };
  cv::RNG random(5);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    // The ranges reach a little past the bounds: scales to 0.93 and 1.07, shears to 0.08, and p to
    // a change of 0.06 in the denominator across the width.
    const Homography model = {{random.uniform(0.93, 1.07), random.uniform(-0.08, 0.08),
                               random.uniform(-0.08, 0.08), random.uniform(0.93, 1.07)},
                              {random.uniform(-60.0, 60.0), random.uniform(-60.0, 60.0)},
                              {random.uniform(-6e-5, 6e-5), random.uniform(-6e-5, 6e-5)}};
    const bool expected = plausible(1000, 750, model);
    accepted += expected;
    ASSERT_EQ(isPlausibleHomography({1000, 750}, model), expected) << i;
  }
  // Both answers are common, so each bound decides some of the models.
  EXPECT_GT(accepted, 1000);
  EXPECT_LT(accepted, 19000);
  // On the bounds themselves: turning and shearing may reach theirs, scaling may not.
  const double turn = 0.06977777777777779, shrink = 0.95, grow = 1 / 0.95;
  for (const auto& [model, expected] : {std::pair(Homography{.A = {1, turn, 0, 1}}, true),
                                        {{.A = {1, 0, -turn, 1}}, true},
                                        {{.A = {shrink, 0, 0, 1}}, false},
                                        {{.A = {grow, 0, 0, 1}}, false},
                                        {{.A = {1, 0, 0, grow}}, false}}) {
    EXPECT_EQ(isPlausibleHomography({1000, 750}, model), expected)
        << model.A[0] << " " << model.A[1];
  }
  // Perspective strong enough to turn the image over.
  EXPECT_FALSE(isPlausibleHomography({1000, 750}, {.p = {9.6e-4, 0}}));
  // At the bottom edge 1 - 750 * 1.27e-3 = 0.0475, just under the least denominator of 0.05. The
  // case before it leaves 0.04 at the right edge.
  EXPECT_FALSE(isPlausibleHomography({1000, 750}, {.p = {0, 1.27e-3}}));
}

TEST(Ransac, DrawsLessTheMorePairsAgree) {
  for (const auto& [inliers, draws] :
       {std::pair(0, 1000), {68, 1000}, {69, 939}, {100, 145}, {150, 16}, {190, 3}, {200, 0}}) {
    // The numbers agree with ln(0.01) / ln(1 - w^5) for a share w of inliers, cut to a whole
    // number and capped at 1000. Half the pairs give 145.05 and so 145; three quarters give
    // 16.9997 and so 16, not 17.
    EXPECT_EQ(updateIterNum5(inliers, 200), draws);
  }
  // The share is rounded to the nearest half per cent: 68.66 counts as 69.
  for (const auto& [inliers, draws] : {std::pair(69, 939), {68, 1000}}) {
    EXPECT_EQ(updateIterNum5(inliers, 201), draws);
  }
  EXPECT_EQ(updateIterNum5(37, 80), 209);  // 92.5 half-per-cent steps round up to 93
}

// The least-squares model of the linear equations a x + b y + tx + px u x + py u y = u and
// c x + d y + ty + px v x + py v y = v, from their normal equations in long double.
Homography leastSquaresByRule(const Pairs& pairs) {
  using Real = long double;
  // The left eight columns collect the products of the coefficients and the ninth their products
  // with the right-hand side. The unknowns are in the order a, b, tx, c, d, ty, px, py.
  Real normal[8][9] = {};
  for (int i = 0; i < pairs.count; ++i) {
    const Real x = pairs.refX[i], y = pairs.refY[i], u = pairs.curX[i], v = pairs.curY[i];
    // Each pair gives two equations, obtained by multiplying the mapping by its denominator 1 - px
    // x - py y and moving the terms in px and py to the left.
    const Real rows[2][9] = {{x, y, 1, 0, 0, 0, u * x, u * y, u},
                             {0, 0, 0, x, y, 1, v * x, v * y, v}};
    for (const auto& row : rows) {
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 9; ++c) normal[r][c] += row[r] * row[c];
      }
    }
  }
  for (int col = 0; col < 8; ++col) {
    // Taking the largest remaining entry as pivot limits the rounding error, since the columns
    // differ widely in magnitude.
    int pivot = col;
    for (int r = col + 1; r < 8; ++r) {
      if (std::abs(normal[r][col]) > std::abs(normal[pivot][col])) pivot = r;
    }
    std::swap(normal[col], normal[pivot]);
    // Clearing the rows above the pivot as well leaves a diagonal system, so no back substitution
    // is needed.
    for (int r = 0; r < 8; ++r) {
      if (r == col) continue;
      const Real f = normal[r][col] / normal[col][col];
      for (int c = col; c < 9; ++c) normal[r][c] -= f * normal[col][c];
    }
  }
  Real z[8];
  for (int r = 0; r < 8; ++r) z[r] = normal[r][8] / normal[r][r];
  Homography model;
  // The shifts stand third and sixth among the unknowns, so A takes entries 0, 1, 3 and 4.
  model.A = {double(z[0]), double(z[1]), double(z[3]), double(z[4])};
  model.t = {double(z[2]), double(z[5])};
  model.p = {double(z[6]), double(z[7])};
  return model;
}

TEST(Ransac, FitsTheLeastSquaresModelOfItsEquations) {
  // Points within 60 pixels keep the normal equations well conditioned; the noise leaves
  // residuals, so that every term of the fit shows.
  Homography truth = similarity(2, 0.98, 3, -2);
  truth.p = {4e-4, -3e-4};
  cv::RNG random(11);
  for (const int n : {5, 6, 9, 25}) {
    Pairs pairs;
    pairs.count = n;
    for (int i = 0; i < n; ++i) {
      pairs.refX[i] = random.uniform(0.f, 60.f);
      pairs.refY[i] = random.uniform(0.f, 45.f);
      const PointD to = truth.map(pairs.view().ref(i));
      pairs.curX[i] = to.x + random.uniform(-0.6f, 0.6f);
      pairs.curY[i] = to.y + random.uniform(-0.6f, 0.6f);
    }
    const Homography expected = leastSquaresByRule(pairs);
    Homography model;
    ASSERT_EQ(calcPerspectiveMatrix(pairs.view(), model), 0);
    SCOPED_TRACE(n);
    // The tolerances follow the size of the terms: an error in p is multiplied by coordinates and
    // so has to be the smallest.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(model.A[k], expected.A[k], 1e-9);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(model.t[k], expected.t[k], 1e-7);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(model.p[k], expected.p[k], 1e-11);
    EXPECT_GT(std::abs(model.p[0] - truth.p[0]), 1e-8);  // the noise moved the fit
  }

  // Reference points a hair off one line still give a model; frame points that all coincide
  // leave no perspective to fit, and the affine fit maps everything onto them.
  Pairs thin, collapsed;
  thin.count = collapsed.count = 6;
  for (int i = 0; i < 6; ++i) {
    thin.refX[i] = collapsed.refX[i] = 10.f * i;
    thin.refY[i] = 100 + (i == 3 ? 1e-3f : 0);
    // The values 0, 2, 4, 1, 3, 0 keep the reference points off a common line, so that only the
    // frame points are degenerate.
    collapsed.refY[i] = static_cast<float>(7 * i % 5);
    thin.curX[i] = thin.refX[i] + 2;
    thin.curY[i] = thin.refY[i] + 1;
    collapsed.curX[i] = 20;
    collapsed.curY[i] = 30;
  }
  Homography model;
  EXPECT_EQ(calcPerspectiveMatrix(thin.view(), model), 0);
  ASSERT_EQ(calcPerspectiveMatrix(collapsed.view(), model), 0);
  // The perspective has to be exactly zero, since the affine fit replaces it; A and t come out of
  // a solution and get a tolerance.
  EXPECT_EQ(model.p, (std::array<double, 2>{}));
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(model.A[k], 0, 1e-12);
  EXPECT_NEAR(model.t[0], 20, 1e-9);
  EXPECT_NEAR(model.t[1], 30, 1e-9);
}

TEST(Alignment, RecoversAKnownHomographyFromNoisyFramesTwoStopsApart) {
  const Scene scene({1280, 960});
  const Camera camera{.gain = 8};
  const zvk::Size size = {320, 240};
  const auto thumbnail = [&](const Shot& shot) {
    zvk::Mat scaled(size, zvk::k8UC3), unscaled(size, zvk::k8UC3), gray;
    // The gain 2^-ev makes up for the exposure: a frame taken at -2 is multiplied by 4 to reach
    // the reference's brightness.
    spit_raw_bgr_down4(zvk::zvkView(shoot(scene, camera, shot).raw), scaled, unscaled,
                       camera.whiteBalance.data(), camera.pattern, std::exp2(-shot.ev), 64, 10,
                       false);
    zvk::cvtColorBGR2Gray(scaled, gray);
    return gray;
  };
  const auto describe = [](const zvk::Mat& m) {
    return singlePlaneImage(OVRA_PAF_GRAY, m.cols, m.rows, m.data, m.step);
  };

  const cv::Matx33d truth(1.004, -0.012, 5.3, 0.011, 0.998, -3.6, 1e-5, -2e-5, 1);
  // A thumbnail pixel covers 4 x 4 raw pixels, whose centre is at 4 x + 1.5: pixel 0 covers 0 to 3
  // and is centred on 1.5.
  const cv::Matx33d toRaw(4, 0, 1.5, 0, 4, 1.5, 0, 0, 1);
  const zvk::Mat reference = thumbnail({});
  zvk::Mat frame =
      thumbnail({.ev = -2, .frameToScene = toRaw * truth.inv() * toRaw.inv(), .seed = 2});
  // The frame is matched to the reference's tones before tracking, so that the two images are
  // compared at like brightness.
  matchHistogram(frame, reference);

  const OvraImage referenceImage = describe(reference), frameImage = describe(frame);
  const OwnedTracker tracker(createTracker(nullptr, &referenceImage, 5, 4, 5, 128, 1));
  trackFrame(tracker.get(), &frameImage, nullptr, nullptr, 0, 0);
  Pairs pairs;
  pairs.count = getTrackedPoints(tracker.get(), 0, pairs.refX, pairs.refY, pairs.curX, pairs.curY);

  const double* h = truth.val;
  // The matrix divides by 1 + h[6] x + h[7] y, whereas a Homography divides by 1 - p[0] x - p[1]
  // y, hence the two signs.
  const Homography expected = {{h[0], h[1], h[3], h[4]}, {h[2], h[5]}, {-h[6], -h[7]}};
  // The first round leaves the tracked points as they are; the second moves three in ten of the
  // same pairs.
  for (const int outliers : {0, 3}) {
    pairs.spoil(outliers);
    Homography model;
    ASSERT_EQ(pairs.estimate(model, size), 0);
    EXPECT_LT(cornerError(model, expected, size), 0.5) << outliers;
  }
}

// The table written out: deciles of both histograms, lines between them, then the two ends
// straightened where the reference is brighter at the bottom or darker at the top.
std::array<uint8_t, 256> matchTableByRule(const uint32_t* source, const uint32_t* reference,
                                          int64_t n) {
  // Finds for each tenth of the samples the value at which the running count reaches it, with 0
  // and 255 as the outer defaults. Each search starts one value past the last knot, so a spike
  // holding several tenths gives consecutive knots: an image that is 100 throughout gets 100, 101
  // and so on up to 109.
  const auto knotsOf = [n](const uint32_t* h) {
    std::array<int, 11> knots = {};
    knots[10] = 255;
    int64_t sum = 0;
    int s = 0;
    for (int k = 1; k <= 10; ++k) {
      // The target is cut to a whole number: for 997 samples the first tenth is 99.
      const int64_t t = k * n / 10;
      // Once a knot has used 255 no value is left to scan, and the rest stay at 255.
      if (s == 256) {
        knots[k] = 255;
        continue;
      }
      int j = s;
      for (;; ++j) {
        sum += h[j];
        if (sum >= t || j == 255) break;
      }
      knots[k] = j;
      s = j + 1;
    }
    return knots;
  };
  const auto a = knotsOf(source), b = knotsOf(reference);
  // Division truncates towards zero, and an empty run counts as slope 0.
  const auto div = [](int p, int q) { return q == 0 ? 0 : p / q; };
  std::array<int, 256> lut = {};
  for (int i = 0; i < 10; ++i) {
    // Knots can coincide at 0 or at 255; such a run covers no values.
    if (a[i + 1] <= a[i]) continue;
    for (int x = a[i]; x < a[i + 1]; ++x) {
      lut[x] = b[i] + div((x - a[i]) * (b[i + 1] - b[i]), a[i + 1] - a[i]);
    }
  }
  // Source values from the last knot on map to the reference's last knot.
  for (int x = a[10]; x <= 255; ++x) lut[x] = b[10];
  if (b[1] > a[1] && a[2] > a[1]) {
    // With the second knot clear of black, the line between the first two is continued down to 0.
    // Knots 10 and 20 mapping to 50 and 60 send 0 to 50 - 10 = 40.
    if (a[2] > 3) {
      for (int x = a[0]; x < a[1]; ++x) {
        lut[x] = std::max(b[1] - div((a[1] - x) * (b[2] - b[1]), a[2] - a[1]), 0);
      }
    } else {
      int k = 4;
      // Looks for the first knot above 3, from the third on. If none is found, k stays at 4.
      for (int i = 3; i <= 9; ++i) {
        if (a[i] > 3) {
          k = i;
          break;
        }
      }
      if (a[k] > a[0]) {
        // num / den is the mean of the slopes on both sides of knot k, kept as one fraction so
        // that the division truncates only once.
        const int num =
            (b[k] - b[k - 1]) * (a[k + 1] - a[k]) + (b[k + 1] - b[k]) * (a[k] - a[k - 1]);
        const int den = 2 * (a[k] - a[k - 1]) * (a[k + 1] - a[k]);
        for (int x = a[0]; x < a[k]; ++x) lut[x] = std::max(b[k] - div((a[k] - x) * num, den), 0);
      }
    }
  }
  // The run above the ninth knot gets the mean of the slopes of the last two runs. The two
  // conditions on a keep den from being zero.
  if (b[9] < a[9] && a[9] > a[8] && a[10] > a[9]) {
    const int num = (b[9] - b[8]) * (a[10] - a[9]) + (b[10] - b[9]) * (a[9] - a[8]);
    const int den = 2 * (a[10] - a[9]) * (a[9] - a[8]);
    for (int x = a[9]; x < a[10]; ++x) lut[x] = std::min(b[9] + div((x - a[9]) * num, den), 255);
  }
  std::array<uint8_t, 256> table;
  // Every entry is within 0 to 255 by now, so narrowing to a byte loses nothing.
  std::copy(lut.begin(), lut.end(), table.begin());
  return table;
}

TEST(HistogramMatch, BuildsItsTableByTheRule) {
  // Histograms of many shapes: spread, crowded near black or white, a few spikes, a flat image,
  // a darker or brighter copy; and sample counts whose tenths are not whole.
  cv::RNG random(21);
  const auto histogramOf = [&](int shape, int64_t n) {
    std::array<uint32_t, 256> h = {};
    for (int64_t i = 0; i < n; ++i) {
      int v = 0;
      switch (shape) {
        case 0:
          v = random.uniform(0, 256);
          break;
        case 1:
          v = std::min(255, static_cast<int>(std::abs(random.gaussian(6))));
          break;
        case 2:
          v = 255 - std::min(255, static_cast<int>(std::abs(random.gaussian(9))));
          break;
        case 3:
          // Seven spikes, at the multiples of 40 from 0 to 240.
          v = 40 * random.uniform(0, 7);
          break;
        case 4:
          v = 100;
          break;
        case 5:
          v = std::clamp(static_cast<int>(random.gaussian(30) + 60), 0, 255);
          break;
        case 6:
          v = std::clamp(static_cast<int>(random.gaussian(40) + 190), 0, 255);
          break;
        default:
          // About a quarter of the samples fall on 0 to 4, which exercises the branch for knots
          // near black.
          v = random.uniform(0, 4) == 0 ? random.uniform(0, 5) : random.uniform(5, 256);
          break;
      }
      ++h[v];
    }
    return h;
  };
  int tables = 0;
  for (const int64_t n : {997, 1000, 4001}) {
    for (int from = 0; from < 8; ++from) {
      for (int to = 0; to < 8; ++to) {
        // Both calls advance the same generator. The declarators are evaluated in turn, source
        // first, so the pair is the same in every run.
        const auto source = histogramOf(from, n), reference = histogramOf(to, n);
        std::array<uint8_t, 256> table;
        buildMatchTable(table.data(), source.data(), reference.data(), n);
        ASSERT_EQ(table, matchTableByRule(source.data(), reference.data(), n))
            << "shapes " << from << " -> " << to << ", " << n << " samples";
        ++tables;
      }
    }
  }
  // 3 sample counts times 8 x 8 shapes.
  EXPECT_EQ(tables, 192);
}

TEST(HistogramMatch, UndoesAChangeOfToneAndLeavesAnEqualImage) {
  const cv::Mat reference = randomImage({200, 150}, CV_8UC1, 0, 240);
  for (const auto& [gain, offset] : {std::pair(1.0, 0), {0.5, 0}, {0.9, 15}}) {
    cv::Mat image;
    reference.convertTo(image, -1, gain, offset);
    // The view shares the image's pixels, so the match changes image itself.
    zvk::Mat view = zvk::zvkView(image);
    matchHistogram(view, zvk::zvkView(reference));
    cv::Mat error;
    cv::absdiff(image, reference, error);
    // The mask leaves out the darkest values. An equal image must come back exactly; with a gain
    // of 0.5 neighbouring values merge, so no table can restore them all and an error of 3 is
    // allowed.
    EXPECT_LE(cv::norm(error, cv::NORM_INF, reference > 24), gain == 1 ? 0 : 3) << gain;
  }
}

TEST(HistogramMatch, StraightensBothEnds) {
  // Ten equally common values in each image.
  using Deciles = std::array<int, 10>;
  const auto tableOf = [](const Deciles& from, const Deciles& to) {
    uint32_t source[256] = {}, reference[256] = {};
    // With ten samples, each tenth is one value, so the values listed are themselves knots 1 to
    // 10.
    for (int i = 0; i < 10; ++i) ++source[from[i]], ++reference[to[i]];
    std::array<uint8_t, 256> table;
    buildMatchTable(table.data(), source, reference, 10);
    return table;
  };
  const Deciles to = {50, 60, 70, 80, 90, 100, 110, 120, 130, 220};
  const auto ordinary = tableOf({10, 20, 40, 60, 80, 100, 120, 150, 160, 250}, to);
  EXPECT_EQ(ordinary[0], 40);
  // 30 is halfway between the knots 20 and 40, which map to 60 and 70.
  EXPECT_EQ(ordinary[30], 65);
  EXPECT_EQ(ordinary[255], 220);
  // The last two runs have slopes 10 / 10 and 90 / 30, whose mean is 2, and 180 is 20 past the
  // knot at 160.
  EXPECT_EQ(tableOf({10, 20, 40, 60, 80, 100, 120, 150, 160, 190}, to)[180], 130 + 20 * 2);
  // Deciles near black take the slope from around the first that is not.
  EXPECT_EQ(tableOf({0, 1, 2, 12, 22, 30, 40, 50, 60, 70}, to)[0], 80 - 12);
  EXPECT_EQ(tableOf({0, 1, 3, 12, 22, 30, 40, 50, 60, 70}, to)[0], 80 - 12);   // 3 is near black
  // Around the knot at 4 the slopes are 10 / 2 and 10 / 18, so the value falls by 4 * 200 / 72 =
  // 11 on the way to 0.
  EXPECT_EQ(tableOf({0, 1, 2, 4, 22, 30, 40, 50, 60, 70}, to)[0], 80 - 11);    // 4 is not
  EXPECT_EQ(tableOf({0, 3, 12, 22, 30, 40, 50, 60, 70, 80}, to)[0], 70 - 12);  // 3 as well
  // Where a decile already meets its reference's, its end is left straight.
  EXPECT_EQ(tableOf({50, 55, 70, 80, 90, 100, 110, 120, 130, 140}, to)[40], 40);
  EXPECT_EQ(tableOf({10, 20, 40, 60, 80, 100, 110, 120, 130, 250}, to)[190], 130 + 60 * 90 / 120);
  // A black and white image has no run to divide by.
  EXPECT_EQ(tableOf({0, 1, 255, 255, 255, 255, 255, 255, 255, 255}, to)[100], 70);
}

// The right and bottom edges are exclusive, so a difference gives the size directly.
cv::Rect toCv(const OvraRect& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

TEST(ValidRect, HoldsOnlyPixelsThatLandInTheFrameAndWastesFew) {
  for (const zvk::Size size : {kSize, {19, 16}, {90, 130}}) {
    for (const Homography& warp :
         {similarity(0, 1, -7.5, 3.25), similarity(0, 1, 4, -5), similarity(1, 1.01, 2, -4)}) {
      const cv::Rect valid = toCv(validRectAfterWarp(warp, {size}));
      const auto landsInside = [&](const cv::Rect& r) {
        // The rectangle must not reach outside the image even where the warp would allow it.
        bool inside = (r & cv::Rect(0, 0, size.width, size.height)) == r;
        for (int corner = 0; corner < 4; ++corner) {
          const PointD to = warp.map(
              {r.x + (corner & 1) * (r.width - 1.0), r.y + (corner >> 1) * (r.height - 1.0)});
          // The bounds allow 0.07 pixels beyond the first and last pixel, because coordinates are
          // cut to sixteenths: -0.06 becomes 0.
          inside &=
              to.x > -0.07 && to.y > -0.07 && to.x < size.width - 0.93 && to.y < size.height - 0.93;
        }
        return inside;
      };
      // One block of 1024 pixels is too coarse a guide to a turned image of 19.
      if (size.width < 20 && warp.A[1] != 0) continue;
      EXPECT_TRUE(landsInside(valid)) << valid;
      for (const cv::Rect& more :
           {cv::Rect(-3, 0, 3, 0), {0, -3, 0, 3}, {0, 0, 3, 0}, {0, 0, 0, 3}}) {
        // Adding a point moves the rectangle and adding a size extends it, so each case pushes one
        // side out by 3 pixels. That must break the condition, or too much was cropped.
        EXPECT_FALSE(landsInside(valid + more.tl() + more.size())) << valid << more;
      }
    }
  }
}

// The crop rectangle by its block walk as written: corners in sixteenths, and per block the first
// and last rows and columns whose bilinear fetches stay inside.
cv::Rect plainCropRect(const Homography& m, int w, int h) {
  const int larger = std::max(w, h);
  // The block side is 2^s. A longer side of 1000 passes five thresholds, giving s = 6 and blocks
  // of 64; one of 20 to 43 gives blocks of 2, and one below 20 a single block of 1024.
  int s = larger < 20 ? 10 : 1;
  for (const int side : {44, 88, 176, 352, 704, 1408, 2816, 5632, 11264})
    s += larger >= 20 && larger >= side;
  const int64_t side = int64_t{1} << s, xm = 16 * int64_t{w - 1}, ym = 16 * int64_t{h - 1};
  int64_t left = 0, top = 0, right = w, bottom = h;
  for (int by = 0; by <= (h - 1) >> s; ++by) {
    for (int bx = 0; bx <= (w - 1) >> s; ++bx) {
      const int64_t x0 = bx * side, y0 = by * side;
      const int64_t bw = std::min(side, w - x0), bh = std::min(side, h - y0);
      int64_t x[4], y[4];  // top left, top right, bottom left, bottom right
      for (int c = 0; c < 4; ++c) {
        // Corners are taken at the full block side even where the image ends earlier, so that
        // positions inside a cut block are interpolated over the same length.
        const double X = static_cast<double>(x0 + (c & 1) * side),
                     Y = static_cast<double>(y0 + (c >> 1) * side);
        const double d = 1 - m.p[0] * X - m.p[1] * Y;
        // A corner on or behind the horizon keeps its own position. The cast cuts towards zero, so
        // -0.04 becomes 0 sixteenths.
        x[c] = d > 0 ? static_cast<int64_t>(16 * ((m.t[0] + m.A[0] * X + m.A[1] * Y) / d))
                     : 16 * static_cast<int64_t>(X);
        y[c] = d > 0 ? static_cast<int64_t>(16 * ((m.t[1] + m.A[2] * X + m.A[3] * Y) / d))
                     : 16 * static_cast<int64_t>(Y);
      }
      // A block whose image is folded or flipped is passed over and cuts nothing.
      if (!(x[1] > x[0] && x[3] > x[2] && y[2] > y[0] && y[3] > y[1])) continue;
      const auto first = [&](int64_t from, int64_t length) {
        // The first step whose coordinate is not negative, as a division rounded up. For a shift
        // of -7.5 and blocks of 64, from is -120 and length 1024, which gives 8703 / 1024 = 8.
        return from < 0 ? (length - from * side - 1) / length : 0;
      };
      const auto last = [&](int64_t from, int64_t to, int64_t length, int64_t limit, int64_t size) {
        if (to < limit) return size - 1;
        // The last step that is still strictly below the limit, since a bilinear fetch also reads
        // the next pixel. A block that starts on or past the limit gives a negative answer, which
        // marks it as wholly outside.
        const int64_t room = (limit - from) * side;
        return room > 1 ? (room - 1) / length : (room - length) / length;
      };
      const int64_t firstRow = std::max(first(y[0], y[2] - y[0]), first(y[1], y[3] - y[1]));
      const int64_t lastRow = std::min(
          {last(y[0], y[2], y[2] - y[0], ym, bh), last(y[1], y[3], y[3] - y[1], ym, bh), bh - 1});
      const int64_t firstCol = std::max(first(x[0], x[1] - x[0]), first(x[2], x[3] - x[2]));
      const int64_t lastCol = std::min(
          {last(x[0], x[1], x[1] - x[0], xm, bw), last(x[2], x[3], x[3] - x[2], xm, bw), bw - 1});
      // The end is exclusive. Where the block reaches the last column and lastCol + 1 is a
      // multiple of 4, one more column is dropped: lastCol 7 gives 7, but 8 gives 9.
      const int64_t end =
          (x[1] >= xm || x[3] >= xm) && (lastCol + 1) % 4 == 0 ? lastCol : lastCol + 1;
      const int64_t fr = std::max<int64_t>(firstRow, 0), fc = std::max<int64_t>(firstCol, 0);
      // A block with no usable row or column moves the crop edge past the whole block.
      if (fr >= bh) top = std::max(top, y0 + bh);
      if (lastRow < 0) bottom = std::min(bottom, y0);
      if (fc >= bw) left = std::max(left, x0 + bw);
      if (end < 1) {
        right = std::min(right, x0);
        continue;
      }
      // A block that is partly usable tightens only the sides on which it lost something; one that
      // fits entirely changes nothing.
      if (fr < bh && lastRow >= 0 && fc < bw && fr <= lastRow && fc < end) {
        if (firstCol >= 1) left = std::max(left, x0 + fc);
        if (firstRow >= 1) top = std::max(top, y0 + fr);
        if (end < bw) right = std::min(right, x0 + end);
        if (lastRow + 1 < bh) bottom = std::min(bottom, y0 + lastRow + 1);
      }
    }
  }
  // The rectangle can be empty: a shift of 5000 to the right makes end less than 1 in the first
  // block, so right becomes 0.
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

TEST(ValidRect, EqualsThePlainBlockWalk) {
  // Sizes on both sides of the steps of the block size; warps that move, turn, scale, bend, flip,
  // leave the frame and pass behind the horizon.
  const zvk::Size kSizes[] = {{19, 16}, {20, 16}, {43, 30},  {44, 30},
                              {87, 60}, {88, 60}, {90, 130}, {1000, 750}};
  Homography bent = similarity(0.7, 1.02, -6, 4);
  bent.p = {2e-4, -1.5e-4};
  Homography behind;
  // The denominator reaches zero at x = 667, so the right third of the widest image lies behind
  // the horizon.
  behind.p = {1.5e-3, 0};
  Homography curved = similarity(0, 1, 1.3, -0.7);
  curved.p = {3e-3, 2e-3};
  // For a block of 1024: the bottom right corner lies behind the horizon and the top right one,
  // sheared down, below it, so that only the right edge turns over.
  const Homography overturned = {.A = {1, 0, 0.5, 1}, .p = {0.6 / 1024, 0.6 / 1024}};
  const Homography kWarps[] = {{},
                               similarity(0, 1, -7.5, 3.25),
                               similarity(0, 1, 4.03, -5.01),
                               similarity(0, 1, 0.3, 0.7),
                               similarity(0, 1, -0.04, -0.05),  // cut to 0, not rounded to -1/16
                               similarity(1, 1.01, 2, -4),
                               similarity(-2, 0.98, 10, -6),
                               similarity(3, 1.04),
                               bent,
                               curved,
                               overturned,
                               behind,
                               {.A = {-1, 0, 0, 1}},
                               similarity(0, 1, 5000, 0),
                               similarity(0, 1, 0, -5000)};
  for (const zvk::Size size : kSizes) {
    for (const Homography& warp : kWarps) {
      EXPECT_EQ(toCv(validRectAfterWarp(warp, {size})),
                plainCropRect(warp, size.width, size.height))
          << size.width << " x " << size.height << " by " << warp.A[0] << ", " << warp.A[1] << ", "
          << warp.t[0] << ", " << warp.t[1] << ", " << warp.p[0];
    }
  }
}

TEST(ValidRect, OnlyTheBurstRuleTrustsAnIntegerShift) {
  HomoMatrix identity(9);
  InitHomoMatrix(identity);
  zvk::Mat dst;
  OvraRect rect;
  get_warp_croprect(zvk::Mat(kSize, zvk::k8UC1), dst, identity, rect);
  // Even the identity loses the last row and column, whose bilinear fetches would need a neighbour
  // outside the image.
  EXPECT_EQ(toCv(rect), cv::Rect(0, 0, 999, 749));
  EXPECT_EQ(dst.size(), kSize);

  const cv::Rect whole(0, 0, 1000, 750);
  const Homography shift = similarity(0, 1, 5.3, -2);
  BlockWalk walk = {.size = kSize, .trustsIntegerShift = true};
  EXPECT_EQ(toCv(validRectAfterWarp(shift, walk)), whole);
  EXPECT_NE(toCv(validRectAfterWarp(similarity(0.5, 1), walk)), whole);
  // Every block of a mirrored image is flipped and so passed over, which leaves the whole image.
  EXPECT_EQ(toCv(validRectAfterWarp({.A = {-1, 0, 0, 1}}, walk)), whole);
  walk.start = {10, 0, 100, 100};
  // The shift is cut to (5, -2). The edges 10, 0, 100, 100 move to 15, -2, 105, 98, and the top is
  // held at 0, which leaves 90 x 98.
  EXPECT_EQ(toCv(validRectAfterWarp(shift, walk)), cv::Rect(15, 0, 90, 98));
}

// The block warp by its rules: strips along the sides blend up and down between two block centres,
// the tiles between them blend the four around, in 1/64.
cv::Mat_<uint16_t> plainBlockWarp(const cv::Mat_<uint16_t>& raw, const cv::Mat_<int>& blockX,
                                  const cv::Mat_<int>& blockY) {
  const int w = raw.cols, h = raw.rows, lastRow = blockX.rows - 1, lastColumn = blockX.cols - 1;
  // The bilinear weight of one of four block centres at cell i, k of the 8 x 8 cells between them.
  // The fourth takes what remains of 64, so that rounding cannot change brightness: cell 0, 0 gets
  // 56, 4, 4 and 0.
  const auto weight = [](int corner, int i, int k) {
    const int weights[3] = {static_cast<int>(std::floor((7.5 - i) * (7.5 - k) + 0.5)),
                            static_cast<int>(std::floor((7.5 - i) * (k + 0.5) + 0.5)),
                            static_cast<int>(std::floor((i + 0.5) * (7.5 - k) + 0.5))};
    return corner < 3 ? weights[corner] : 64 - weights[0] - weights[1] - weights[2];
  };
  cv::Mat_<uint16_t> dst(raw.size());
  for (int y = 0; y < h; y += 2) {
    // Block centres lie 8 pixels, or 4 cells, into each block. Cell row 12, at y = 24, is the
    // centre of the second block row: i = 0 and r0 = 1.
    const int cellRow = y / 2, i = (cellRow + 4) % 8;
    const int r0 = cellRow < 4 ? 0 : std::min(lastRow, (cellRow - 4) / 8);
    const int rows[2] = {r0, std::min(r0 + 1, lastRow)};
    // The start is clamped so that the whole piece fetched lies inside the image: lastStart is w -
    // 2 for a cell and w - 16 for a tile.
    const auto from = [&](int r, int c, int x, int lastStart) {
      return cv::Point(std::clamp(x + blockX(r, c), 0, lastStart),
                       std::clamp(y + blockY(r, c), 0, h - 2));
    };
    const auto strip = [&](int x, int column, int k) {
      // Adding the left and right weights removes the horizontal part: whatever k is, top is 60 -
      // 8 i and bottom 4 + 8 i.
      const int top = weight(0, i, k) + weight(1, i, k), bottom = weight(2, i, k) + weight(3, i, k);
      const cv::Point upper = from(rows[0], column, x, w - 2),
                      lower = from(rows[1], column, x, w - 2);
      for (int j = 0; j < 4; ++j) {
        const cv::Point d(j % 2, j / 2);
        dst(cv::Point(x, y) + d) = (bottom * raw(lower + d) + top * raw(upper + d) + 32) >> 6;
      }
    };
    for (int x = 0; x < 8; x += 2) strip(x, 0, x);
    int c = 0;
    // A tile is 16 pixels wide and starts at 8 + 16 c. The condition stops while some columns are
    // left for the right strip: a width of 72 has three tiles, up to x = 56.
    for (; 16 * c < w - 24; ++c) {
      const int x = 8 + 16 * c, columns[2] = {c, std::min(c + 1, lastColumn)};
      cv::Point source[4];
      bool agree = true;
      for (int corner = 0; corner < 4; ++corner) {
        const int r = rows[corner / 2], column = columns[corner % 2];
        source[corner] = from(r, column, x, w - 16);
        agree &= blockX(r, column) == blockX(r0, c) && blockY(r, column) == blockY(r0, c);
      }
      for (int j = 0; j < 32; ++j) {
        const cv::Point d(j % 16, j / 16);
        unsigned sum = 32;
        for (int corner = 0; corner < 4; ++corner)
          sum += weight(corner, i, d.x / 2) * raw(source[corner] + d);
        // When the four offsets agree, the copy equals the blend: the weights add up to 64, and
        // (64 v + 32) >> 6 is v.
        dst(cv::Point(x, y) + d) = agree ? raw(source[0] + d) : sum >> 6;
      }
    }
    for (int x = 8 + 16 * c; x < w; x += 2) strip(x, lastColumn, 0);
  }
  return dst;
}

TEST(Warp, EqualsThePlainBlockWarp) {
  // Sizes with and without a right strip wider than a cell; offsets mostly shared by neighbours,
  // some apart, some far outside.
  for (const cv::Size size : {cv::Size(16, 16), {72, 36}, {100, 52}, {66, 80}}) {
    const cv::Mat_<uint16_t> raw = randomImage(size, CV_16UC1, 0, 65536);
    const cv::Size blocks = size / 16;
    cv::Mat_<int> blockX(blocks), blockY(blocks);
    cv::RNG random(size.area());
    for (int i = 0; i < blocks.area(); ++i) {
      // Three quarters of the blocks share the offset (2, -2), so that tiles with agreeing corners
      // occur. Offsets are even, which keeps each sample on its own colour of the mosaic.
      blockX(i) = 2 * (random.uniform(0, 4) == 0 ? random.uniform(-3, 4) : 1);
      blockY(i) = 2 * (random.uniform(0, 4) == 0 ? random.uniform(-3, 4) : -1);
    }
    // Offsets of 60 pixels point outside these images or close to their edges and exercise the
    // clamping.
    blockX(0) = -60;
    blockY(blocks.area() - 1) = 60;
    const cv::Mat result(size, CV_16UC1);
    zvk::Mat view = zvk::zvkView(result);
    warp_rawimage(zvk::zvkView(raw), view, zvk::zvkView(blockX), zvk::zvkView(blockY));
    EXPECT_EQ(maxDifference(result, plainBlockWarp(raw, blockX, blockY)), 0) << size;

    // From offsets in quarter-size pixels: resized to the blocks, four times, rounded to even.
    const cv::Mat offsetX = randomImage(size / 4, CV_32F, -3, 3, 2),
                  offsetY = randomImage(size / 4, CV_32F, -3, 3, 3);
    cv::Mat_<float> reduced[2];
    // The target size is given, so resize derives the scale from the two sizes and the factor 3.0
    // has no effect.
    cv::resize(offsetX, reduced[0], blocks, 3.0, 0, cv::INTER_LINEAR);
    cv::resize(offsetY, reduced[1], blocks, 3.0, 0, cv::INTER_LINEAR);
    for (int i = 0; i < blocks.area(); ++i) {
      // A quarter-size pixel is four raw pixels, or two cells, so rounding 2 v gives whole cells
      // and doubling gives pixels: 0.6 becomes 1 cell, 2 pixels.
      blockX(i) = 2 * static_cast<int>(std::round(2 * reduced[0](i)));
      blockY(i) = 2 * static_cast<int>(std::round(2 * reduced[1](i)));
    }
    warp_rawimage_by_offsets(zvk::zvkView(raw), view, zvk::zvkView(offsetX), zvk::zvkView(offsetY));
    EXPECT_EQ(maxDifference(result, plainBlockWarp(raw, blockX, blockY)), 0) << size;
  }
}

TEST(Warp, OffsetsAndMapsFollowTheHomography) {
  const Homography warp = {{1.01, 0.02, -0.03, 0.99}, {2, -3}, {1e-3, 0}};
  HomoMatrix matrix(9);
  CopyHomoMatrix(matrix, warp.A.data(), warp.t.data(), warp.p.data());
  // The denominator 1 - 0.001 x reaches zero at x = 1000, so a width of 1010 includes columns on
  // both sides of the horizon.
  zvk::Mat offsetX(30, 1010, zvk::k32FC1), offsetY(30, 1010, zvk::k32FC1), mapX, mapY;
  offsetX.setTo(0);
  offsetY.setTo(0);
  get_homo_offset(matrix, offsetX, offsetY);
  convert2Maps(offsetX, offsetY, mapX, mapY);
  EXPECT_NEAR(mapX.at<float>(20, 50), warp.map({50, 20}).x, 1e-4);
  EXPECT_NEAR(mapY.at<float>(20, 50), warp.map({50, 20}).y, 1e-4);
  // The mapping sends the origin to y = -3, which is clamped to the first row. Column 900 maps to
  // 911 / 0.1 = 9110 and is clamped to the last column, 1009.
  EXPECT_EQ(mapY.at<float>(0, 0), 0);
  EXPECT_EQ(mapX.at<float>(0, 900), 1009);
  EXPECT_EQ(offsetX.at<float>(0, 1005), 0);  // behind the horizon

  // However far behind it, also where the inverse of the denominator lies in (-1, 0).
  const double identity[4] = {1, 0, 0, 1}, still[2] = {}, steep[2] = {0.01, 0};
  CopyHomoMatrix(matrix, identity, still, steep);
  const cv::Mat farX(1, 300, CV_32F, cv::Scalar(7)), farY(1, 300, CV_32F, cv::Scalar(7));
  zvk::Mat viewX = zvk::zvkView(farX), viewY = zvk::zvkView(farY);
  get_homo_offset(matrix, viewX, viewY);
  // The denominator at x = 50 is 0.5, so the point maps to 100, an offset of 50.
  EXPECT_EQ(farX.at<float>(0, 50), 50);  // twice as far
  // The denominators here are -0.5 and -1.5, whose inverses are -2 and -0.67. Both columns have to
  // keep the 7 they were filled with.
  for (const int x : {150, 250}) EXPECT_EQ(farX.at<float>(0, x) + farY.at<float>(0, x), 14) << x;
}

TEST(Warp, AUniformOffsetMovesTheMosaicByWholeCells) {
  for (const cv::Size size : {cv::Size(16, 16), {72, 36}, {100, 52}}) {
    // Cutting the columns out of a wider image leaves gaps between the rows, so code that ignores
    // the row step would read the wrong pixels.
    const cv::Mat raw =
        randomImage(size + cv::Size(6, 0), CV_16UC1, 0, 65536).colRange(0, size.width);
    const cv::Mat result(size, CV_16UC1);
    const auto warpBy = [&](float dx, float dy) {
      zvk::Mat view = zvk::zvkView(result);
      warp_rawimage_by_offsets(zvk::zvkView(raw), view,
                               zvk::zvkView(cv::Mat(size / 4, CV_32F, cv::Scalar(dx))),
                               zvk::zvkView(cv::Mat(size / 4, CV_32F, cv::Scalar(dy))));
    };
    warpBy(0, 0);
    EXPECT_EQ(maxDifference(result, raw), 0);
    // In quarter-size pixels 0.5 is one cell to the right, and -0.25 is half a cell, which rounds
    // away from zero to one cell up.
    warpBy(0.5, -0.25);
    // The top two rows and the right two columns are left out, since their sources were clamped at
    // the border.
    const cv::Rect area(0, 2, size.width - 2, size.height - 2);
    EXPECT_EQ(maxDifference(result(area), raw(area + cv::Point(2, -2))), 0);
    warpBy(-1e20f, 1e20f);
    // Offsets too large for an int must end at the border: the cell at the origin reads from the
    // first column and the last two rows, so pixel (1, 1) takes the last row.
    EXPECT_EQ(result.at<uint16_t>(1, 1), raw.at<uint16_t>(size.height - 1, 1));
  }
}

TEST(Warp, BlendsBetweenTheCentresOfBlocks) {
  // Only the second block of the second row fetches from the bright rows.
  cv::Mat_<uint16_t> raw(64, 48, uint16_t{0}), result(64, 48);
  raw.rowRange(60, 64) = 64;
  cv::Mat_<int> blockX(4, 3, 0), blockY(4, 3, 0);
  // This offset leads past the last row and is clamped to rows 62 and 63, both bright, so each
  // result shows the weight of this one block in 64ths.
  blockY(1, 1) = 100;
  zvk::Mat view = zvk::zvkView(result);
  warp_rawimage(zvk::zvkView(raw), view, zvk::zvkView(blockX), zvk::zvkView(blockY));
  for (int y = 8; y < 56; ++y) {
    for (int x = 0; x < 48; ++x) {
      // v | 1 is the middle of the cell that holds v, and 24 the centre of the block. At x = y =
      // 24 both factors are 15 / 16, which gives 56.25 against a stored 56.
      const auto tent = [](int v) { return std::max(1 - std::abs((v | 1) - 24) / 16.0, 0.0); };
      // Three weights are off by up to 0.25 from rounding, and the fourth, their remainder, by up
      // to 0.75.
      ASSERT_NEAR(result(y, x), 64 * tent(x) * tent(y), 0.76) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace zephyl::test
