/*
 * Fits homographies to random samples of four pairs, counts the pairs that agree with a model and
 * keeps the one with the most. SorvaneRansacHomography drives the loop: a drawn sample passes
 * SorvaneCheckSubset, goes through SorvaneHomographyKernel and is scored by markInliers. A better
 * model can also lower the number of iterations still allowed. At the end the same kernel fits the
 * inliers of the best model together. The kernel scales its models to end in 1, and the scoring
 * relies on that.
 */
#include "tilefusion/ransac.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <optional>
#include <random>

#include "imgcore/numeric.h"

namespace zephyl {
namespace {

// Four pairs give eight equations, as many as a homography has degrees of freedom. The fourth
// power in iterationsNeeded and the triples in SorvaneCheckSubset are written for this value.
constexpr int kSampleSize = 4;

// Moves points to their centroid and scales their mean distance from it to 1 on each axis.
struct Normalisation {
  cv::Point2d centre, scale;

  cv::Point2d operator()(cv::Point2d p) const {
    return {(p.x - centre.x) * scale.x, (p.y - centre.y) * scale.y};
  }
  cv::Matx33d forward() const {
    return {scale.x, 0, -centre.x * scale.x, 0, scale.y, -centre.y * scale.y, 0, 0, 1};
  }
  cv::Matx33d inverse() const {
    return {1 / scale.x, 0, centre.x, 0, 1 / scale.y, centre.y, 0, 0, 1};
  }
};

std::optional<Normalisation> normalisationOf(PointSpan points) {
  const auto count = static_cast<double>(points.size());
  cv::Point2d centre, spread;
  for (const cv::Point2d p : points) centre += p;
  centre /= count;
  // With x at 0, 0, 10 and 10 the centre is 5, the spread 20 and the scale 4 / 20 = 0.2, which
  // takes the points to -1 and 1.
  for (const cv::Point2d p : points)
    spread += cv::Point2d(std::abs(p.x - centre.x), std::abs(p.y - centre.y));
  // Points on one vertical or horizontal line have no scale on one axis; an empty span ends here
  // too.
  if (spread.x < DBL_EPSILON || spread.y < DBL_EPSILON) return std::nullopt;
  return Normalisation{centre, {count / spread.x, count / spread.y}};
}

bool lastIsCollinear(PointSpan points) {
  for (size_t j = 1; j + 1 < points.size(); ++j) {
    const cv::Point2d a = points[j] - points.back();
    for (size_t l = 0; l < j; ++l) {
      const cv::Point2d b = points[l] - points.back();
      const double extent = std::abs(a.x) + std::abs(a.y) + std::abs(b.x) + std::abs(b.y);
      // Coinciding points give a cross product of 0 and so count as collinear.
      if (std::abs(b.cross(a)) <= FLT_EPSILON * extent) return true;
    }
  }
  return false;
}

double orientation(PointSpan points, const std::array<int, 3>& triple) {
  const cv::Point2d a = points[triple[0]], b = points[triple[1]], c = points[triple[2]];
  return (b - a).cross(c - a);
}

struct Sample {
  std::array<cv::Point2f, kSampleSize> source, destination;
};

std::optional<Sample> drawSample(PointSpan source, PointSpan destination,
                                 std::minstd_rand& random) {
  constexpr int kAttempts = 10;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Sample sample;
    size_t drawn[kSampleSize];
    for (int i = 0; i < kSampleSize; ++i) {
      // Draws again until the index differs from the earlier ones, which needs at least four pairs
      // to end; the caller comes here with more than four.
      do {
        drawn[i] = random() % source.size();
      } while (std::find(drawn, drawn + i, drawn[i]) != drawn + i);
      sample.source[i] = source[drawn[i]];
      sample.destination[i] = destination[drawn[i]];
    }
    if (SorvaneCheckSubset(sample.source, sample.destination)) return sample;
  }
  return std::nullopt;
}

int markInliers(const cv::Matx33f& h, PointSpan source, PointSpan destination, float threshold,
                std::vector<uint8_t>& mask) {
  int inliers = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    const float x = source[i].x, y = source[i].y;
    // h(2, 2) is taken as 1. A denominator of 0 makes the error infinite or NaN, which fails the
    // comparison and marks an outlier.
    const float w = 1 / (h(2, 0) * x + h(2, 1) * y + 1);
    const float dx = (h(0, 0) * x + h(0, 1) * y + h(0, 2)) * w - destination[i].x;
    const float dy = (h(1, 0) * x + h(1, 1) * y + h(1, 2)) * w - destination[i].y;
    inliers += mask[i] = dx * dx + dy * dy <= threshold * threshold;
  }
  return inliers;
}

// The iterations needed at this share of outliers; never more than `limit`.
int iterationsNeeded(float outlierShare, float confidence, int limit) {
  // With half the pairs wrong the chance is 1 - 0.5^4 = 0.9375; a confidence of 0.99 then needs ln
  // 0.01 / ln 0.9375, about 71 draws.
  const float spoilt = 1 - square(square(1 - outlierShare));  // chance of an outlier in a sample
  if (spoilt <= FLT_MIN) return 0;
  const float risk = std::log(std::max(1 - confidence, FLT_MIN));
  const float perDraw = std::log(spoilt);
  // Compared by multiplication first, so that a perDraw of 0 is not divided by and a quotient
  // above the limit is not converted.
  return perDraw < 0 && risk > perDraw * static_cast<float>(limit) ? roundCast<int>(risk / perDraw)
                                                                   : limit;
}

void refitOnInliers(PointSpan source, PointSpan destination, const std::vector<uint8_t>& mask,
                    cv::Matx33d& model) {
  std::vector<cv::Point2f> from, to;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) continue;
    from.push_back(source[i]);
    to.push_back(destination[i]);
  }
  // The result is ignored: inliers without spread leave the sampled model in place.
  SorvaneHomographyKernel(from, to, model);
}

}  // namespace

bool SorvaneHomographyKernel(PointSpan source, PointSpan destination, cv::Matx33d& model) {
  const std::optional<Normalisation> from = normalisationOf(source),
                                     to = normalisationOf(destination);
  if (!from || !to) return false;

  using Equation = cv::Matx<double, 9, 1>;
  cv::Matx<double, 9, 9> normal;
  for (size_t i = 0; i < source.size(); ++i) {
    const cv::Point2d s = (*from)(source[i]), d = (*to)(destination[i]);
    const Equation forX(s.x, s.y, 1, 0, 0, 0, -d.x * s.x, -d.x * s.y, -d.x);
    const Equation forY(0, 0, 0, s.x, s.y, 1, -d.y * s.x, -d.y * s.y, -d.y);
    normal += forX * forX.t() + forY * forY.t();
  }
  cv::Mat eigenvalues, eigenvectors;
  // Eigenvalues come in descending order, so row 8 is the unit vector for which the equations'
  // squared error is least.
  cv::eigen(normal, eigenvalues, eigenvectors);
  const cv::Matx33d fitted =
      to->inverse() * cv::Matx33d(eigenvectors.ptr<double>(8)) * from->forward();
  // Each element divided, so that the last is exactly 1 (OpenCV's division by a scalar multiplies
  // by its reciprocal).
  for (int i = 0; i < 9; ++i) model.val[i] = fitted.val[i] / fitted(2, 2);
  return true;
}

bool SorvaneCheckSubset(PointSpan source, PointSpan destination) {
  if (lastIsCollinear(source) || lastIsCollinear(destination)) return false;
  if (source.size() != kSampleSize) return true;
  constexpr std::array<int, 3> kTriples[] = {{0, 1, 2}, {1, 2, 3}, {0, 2, 3}, {0, 1, 3}};
  // A product below 0 means that the triple turns the other way in the destination. One to three
  // flips would put the model's horizon between the points.
  int flipped = 0;
  for (const auto& triple : kTriples)
    flipped += orientation(source, triple) * orientation(destination, triple) < 0;
  return flipped == 0 || flipped == std::ssize(kTriples);
}

bool SorvaneRansacHomography(const SorvaneRansacParams& params, PointSpan source,
                             PointSpan destination, cv::Matx33d& model,
                             std::vector<uint8_t>& mask) {
  const auto count = static_cast<int>(source.size());
  if (count < kSampleSize) return false;
  mask.assign(count, 1);
  if (count == kSampleSize) return SorvaneHomographyKernel(source, destination, model);

  std::minstd_rand random(1);
  std::vector<uint8_t> candidateMask(count);
  // A model must beat 3, so the first one kept has at least four inliers, and a tie keeps the
  // earlier model.
  int best = kSampleSize - 1;
  for (int iteration = 0, limit = params.maxIters; iteration < limit; ++iteration) {
    const std::optional<Sample> sample = drawSample(source, destination, random);
    if (!sample) break;
    cv::Matx33d candidate;
    if (!SorvaneHomographyKernel(sample->source, sample->destination, candidate)) continue;
    const int inliers =
        markInliers(candidate, source, destination, params.threshold, candidateMask);
    if (inliers <= best) continue;
    best = inliers;
    model = candidate;
    // The old mask becomes the scratch buffer; markInliers writes all its elements, so nothing
    // stale survives.
    mask.swap(candidateMask);
    limit = iterationsNeeded(static_cast<float>(count - inliers) / static_cast<float>(count),
                             params.confidence, limit);
  }
  if (best < kSampleSize) return false;
  refitOnInliers(source, destination, mask, model);
  return true;
}

}  // namespace zephyl
