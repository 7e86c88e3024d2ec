/*
 * Fits a homography to point pairs by drawing five spread-out pairs at a time, solving for them
 * and counting how many of all pairs the model maps to within a pixel. A candidate becomes the
 * best only if more pairs agree with it and its distortion is plausible, and each new best sets
 * the limit on draws anew. The winner's inliers then give a refit. The lists lie in the caller's
 * workspace, and a fixed starting state makes the draws repeatable.
 */
#include "raw/ransac.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "imgcore/error.h"
#include "imgcore/numeric.h"

namespace zephyl {
namespace {

constexpr int kSampleSize = 5;
constexpr int kMaxDraws = 1000;
constexpr double kMissProbability = 0.01;
constexpr double kInlierDistance = 1;  // pixels
constexpr double kTinyDenominator = 1e-12;

constexpr double kDegree = 3.14 / 180;
constexpr double kMaxTurn = 4 * kDegree;
constexpr double kMinScale = 0.95;
constexpr double kMinDenominator = 0.05;

// Multiply with carry; the low half counts as signed.
uint32_t nextRandom(uint64_t& state) {
  // The low 32 bits are the number handed out, the high 32 the carry for the next step.
  state = static_cast<uint64_t>(static_cast<int32_t>(state) * int64_t{4164903690}) + (state >> 32);
  return static_cast<uint32_t>(state);
}

// Whether (x, y) is too near to one of the points, or in line with two of them.
bool crowds(float x, float y, const float* xs, const float* ys, int count, int minDist) {
  for (int i = 0; i < count; ++i) {
    // City-block distance: 3 across and 4 down count as 7. Coinciding points are caught here too.
    if (std::abs(x - xs[i]) + std::abs(y - ys[i]) <= static_cast<double>(minDist)) return true;
    const PointD candidate = {x - xs[i], y - ys[i]};
    for (int j = i + 1; j < count; ++j) {
      const PointD line = {xs[j] - xs[i], ys[j] - ys[i]};
      const double cross = candidate.y * line.x - candidate.x * line.y;
      const double dot = candidate.x * line.x + candidate.y * line.y;
      // |cross| / |dot| is the tangent of the angle at point i, so directions within about a
      // degree of the same or the opposite one count as in line. With points at (0, 0) and (100,
      // 0), the candidate (200, 3) has cross 300 and dot 20000; the limit is 349, so it is turned
      // down.
      if (std::abs(cross) < std::abs(dot) * kDegree) return true;
    }
  }
  return false;
}

void append(PointPairBuffer& list, const PointPairs& pairs, int i) {
  list.refX[list.count] = pairs.refX[i];
  list.refY[list.count] = pairs.refY[i];
  list.curX[list.count] = pairs.curX[i];
  list.curY[list.count] = pairs.curY[i];
  ++list.count;
}

// Returns how many there are.
int collectInliers(const PointPairs& pairs, const Homography& model, PointPairBuffer& inliers) {
  inliers.count = 0;
  for (int i = 0; i < pairs.count; ++i) {
    // Such a point lies on the model's horizon, and mapping it would divide by almost nothing.
    if (std::abs(model.denominator(pairs.ref(i))) < kTinyDenominator) continue;
    const PointD mapped = model.map(pairs.ref(i));
    const double error = square(mapped.x - pairs.curX[i]) + square(mapped.y - pairs.curY[i]);
    if (error <= square(kInlierDistance)) append(inliers, pairs, i);
  }
  return inliers.count;
}

Homography meanShift(const PointPairs& pairs) {
  Homography shift;
  if (pairs.count <= 0) return shift;
  for (int i = 0; i < pairs.count; ++i) {
    shift.t[0] += pairs.curX[i] - pairs.refX[i];
    shift.t[1] += pairs.curY[i] - pairs.refY[i];
  }
  for (double& sum : shift.t) sum /= pairs.count;
  return shift;
}

}  // namespace

// A partial shuffle: step j swaps one of the indices not yet tried into place j, so no pair comes
// up twice in a draw, and one that crowds the sample is passed over. Whatever order remains is
// still a permutation, which lets the next draw start from it.
int drawSample(int32_t* index, const PointPairs& pairs, PointPairBuffer& sample, int want,
               uint64_t& state, int minDist) {
  sample.count = 0;
  for (int j = 0; j < pairs.count && sample.count < want; ++j) {
    std::swap(index[j], index[j + nextRandom(state) % (pairs.count - j)]);
    const int i = index[j];
    if (!crowds(pairs.refX[i], pairs.refY[i], sample.refX, sample.refY, sample.count, minDist) &&
        !crowds(pairs.curX[i], pairs.curY[i], sample.curX, sample.curY, sample.count, minDist)) {
      append(sample, pairs, i);
    }
  }
  return sample.count;
}

bool isPlausibleHomography(zvk::Size size, const Homography& model) {
  const auto [a, b, c, d] = model.A;
  const auto [tx, ty] = model.t;
  const auto [px, py] = model.p;
  const double width = size.width;
  const double height = size.height;

  // The denominator at the top right, bottom left and bottom right corners.
  const double dx = 1 - px * width;
  const double dy = 1 - py * height;
  const double dxy = dx + dy - 1;
  // The denominator is linear over the image, so if it is positive at the corners it is positive
  // everywhere and no point flips through infinity. It also allows the tests below to multiply by
  // it without turning an inequality around.
  if (!(std::min({dx, dy, dx * dxy, dy * dxy}) > kMinDenominator)) return false;

  // How each edge of the image stretches along itself; `unit` would keep its length.
  const double top = a + px * tx;
  // The left edge maps to a height of height * (d + py * ty) / dy. Comparing the numerator with dy
  // saves the division; the other edges work alike, with the product of their two corners'
  // denominators.
  const double left = d + py * ty;
  const double right = py * (c * width + ty) + dx * d;
  const double bottom = px * (b * height + tx) + dy * a;
  const auto keepsLength = [](double stretch, double unit) {
    return stretch > kMinScale * unit && stretch < (1 / kMinScale) * unit;
  };
  const auto keepsDirection = [](double sideways, double stretch) {
    // The ratio of the two is the tangent of the turn, here at most about 0.07.
    return std::abs(sideways) <= kMaxTurn * stretch;
  };
  return keepsLength(top, dx) && keepsLength(left, dy) && keepsLength(right, dx * dxy) &&
         keepsLength(bottom, dy * dxy) && keepsDirection(c + px * ty, top) &&
         keepsDirection(b + py * tx, left) &&
         keepsDirection(py * (a * width + tx) + dx * b, bottom) &&
         keepsDirection(dy * c + px * (d * height + ty), bottom);
}

int updateIterNum5(int inliers, int pairs) {
  // The share of inliers counts in steps of half a per cent, from a quarter up.
  constexpr int kSteps = 200;
  constexpr int kFirstStep = kSteps / 4;
  const int idx =
      std::max(static_cast<int>(double{kSteps} * inliers / pairs + 0.5) - kFirstStep, 0);
  ZVK_ASSERT(0 <= idx && idx <= 150);
  // With only inliers the logarithm below would be that of zero; a limit of 0 ends the search.
  if (idx + kFirstStep == kSteps) return 0;
  const double allInliers = std::pow((idx + kFirstStep) / double{kSteps}, kSampleSize);
  // Half the pairs give 0.5 to the fifth, 0.03125, and so 145 draws. A quarter or less would need
  // over 4000 and is capped.
  return std::min(static_cast<int>(std::log(kMissProbability) / std::log(1 - allInliers)),
                  kMaxDraws);
}

int estimateHomography(void* workspace, zvk::Size size, const PointPairs& pairs,
                       Homography& model) {
  model = {};
  const int n = pairs.count;
  if (n < kSampleSize) return kTooFewPairs;

  auto* const index = static_cast<int32_t*>(workspace);
  auto* const lists = reinterpret_cast<float*>(index + n);
  // Each list has room for all n pairs, because the same buffer holds the sample first and then
  // the inliers.
  PointPairBuffer chosen = {lists, lists + n, lists + 2 * n, lists + 3 * n, 0};
  std::iota(index, index + n, 0);

  // 1280 x 720 gives 45 pixels; small images keep at least 4.
  const int minDist = std::max(std::min(size.width, size.height) / 16, 4);
  // Any fixed value but zero would do, as a state of zero yields only zeros.
  uint64_t state = UINT64_MAX;
  int bestCount = 0;
  for (int draw = 0, limit = kMaxDraws; draw < limit; ++draw) {
    if (drawSample(index, pairs, chosen, kSampleSize, state, minDist) < kSampleSize) {
      return kTooFewPairs;
    }
    Homography candidate;
    if (const int result = calcPerspectiveMatrix(chosen, candidate); result != 0) {
      model = candidate;
      return result;
    }
    // Overwrites the sample, which is no longer needed once the candidate is fitted.
    const int count = collectInliers(pairs, candidate, chosen);
    if (count <= bestCount || !isPlausibleHomography(size, candidate)) continue;
    model = candidate;
    bestCount = count;
    limit = updateIterNum5(count, n);
  }
  if (bestCount == 0) return kNoPlausibleModel;
  // Collects again, since the buffer holds the inliers of the last candidate, not of the best.
  // With fewer than five the sample's own model stands.
  if (collectInliers(pairs, model, chosen) < kSampleSize) return 0;

  Homography refit;
  const int result = calcPerspectiveMatrix(chosen, refit);
  // An implausible refit is dropped in favour of the model that won the draws.
  if (isPlausibleHomography(size, refit)) model = refit;
  return result;
}

int RansacPerspective(void* workspace, int width, int height, const float* refX, const float* refY,
                      const float* curX, const float* curY, int n, double A[4], double t[2],
                      double p[2]) {
  const PointPairs pairs = {refX, refY, curX, curY, n};
  Homography model;
  const int result = estimateHomography(workspace, {width, height}, pairs, model);
  if (n < kSampleSize && isPlausibleHomography({width, height}, meanShift(pairs))) {
    model = meanShift(pairs);
  }
  model.toParts(A, t, p);
  return result;
}

}  // namespace zephyl
