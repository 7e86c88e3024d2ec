// With p fixed, each coordinate w of the frame is an affine fit: w - px (w x) - py (w y) = a x + b
// y
// + t. So fit w, w x and w y each on their own; p is what best cancels their residuals.
#include <cmath>

#include "imgcore/error.h"
#include "imgcore/numeric.h"
#include "raw/ransac.h"

namespace zephyl {
namespace {

// Below this a determinant counts as zero, both for the spread of the points and for the system of
// p.
constexpr double kSingular = 1e-12;

template <typename Term>
double meanOver(const PointPairs& pairs, const Term& term) {
  double sum = 0;
  for (int i = 0; i < pairs.count; ++i) sum += term(i);
  return sum / pairs.count;
}

struct Affine {
  double operator()(PointD v) const { return a * v.x + b * v.y + t; }
  double a, b, t;
};

// Fits affine functions of the reference points.
class AffineFitter {
 public:
  // The members are initialised in the order of their declaration, and centred() reads pairs_ and
  // mean_, so these two must stay declared before the second moments. The pairs are held by
  // reference and must outlive the fitter.
  explicit AffineFitter(const PointPairs& pairs)
      : pairs_(pairs),
        mean_{meanOver(pairs, [&](int i) { return pairs.ref(i).x; }),
              meanOver(pairs, [&](int i) { return pairs.ref(i).y; })},
        xx_(meanOver(pairs, [this](int i) { return square(centred(i).x); })),
        xy_(meanOver(pairs, [this](int i) { return centred(i).x * centred(i).y; })),
        yy_(meanOver(pairs, [this](int i) { return square(centred(i).y); })) {}

  PointD mean() const { return mean_; }
  // Zero when all the reference points lie on one line or coincide. fit() divides by it, so it has
  // to be checked first.
  double determinant() const { return xx_ * yy_ - xy_ * xy_; }

  template <typename Value>
  Affine fit(const Value& value) const {
    // Least squares on centred coordinates, which separates the offset from the slopes. For w = 2x
    // + 3 on the corners of the square from 0 to 2, the means are x = 1 and w = 5, xx is 1, xy is
    // 0 and withX is 2, so a = 2 and t = 5 - 2 * 1 = 3.
    const double mean = meanOver(pairs_, value);
    const double withX = meanOver(pairs_, [&](int i) { return (value(i) - mean) * centred(i).x; });
    const double withY = meanOver(pairs_, [&](int i) { return (value(i) - mean) * centred(i).y; });
    const double a = (yy_ * withX - xy_ * withY) / determinant();
    const double b = (xx_ * withY - xy_ * withX) / determinant();
    return {a, b, mean - a * mean_.x - b * mean_.y};
  }

 private:
  PointD centred(int i) const { return {pairs_.refX[i] - mean_.x, pairs_.refY[i] - mean_.y}; }

  const PointPairs& pairs_;
  PointD mean_;
  double xx_, xy_, yy_;
};

// The normal equations of p.
struct PerspectiveSystem {
  std::array<double, 2> solve() const {
    const double determinant = xx * yy - xy * xy;
    // A zero p leaves a purely affine mapping.
    if (std::abs(determinant) < kSingular) return {};
    return {(yy * x - xy * y) / determinant, (xx * y - xy * x) / determinant};
  }
  // Both coordinates of the frame add to the same sums, since they share one p.
  double xx = 0, xy = 0, yy = 0;
  double x = 0, y = 0;  // the right-hand side
};

// One coordinate of the frame.
struct CoordinateFit {
  CoordinateFit(const AffineFitter& fitter, const PointPairs& pairs, const float* w,
                PerspectiveSystem& system)
      : plain(fitter.fit([&](int i) -> double { return w[i]; })),
        timesX(fitter.fit([&](int i) { return w[i] * pairs.ref(i).x; })),
        timesY(fitter.fit([&](int i) { return w[i] * pairs.ref(i).y; })) {
    const double share = 1.0 / pairs.count;
    for (int i = 0; i < pairs.count; ++i) {
      const PointD v = pairs.ref(i);
      // What the affine fits cannot explain. The best p makes p[0] * residualX + p[1] * residualY
      // come closest to residual over both coordinates.
      const double residual = w[i] - plain(v);
      const double residualX = w[i] * v.x - timesX(v);
      const double residualY = w[i] * v.y - timesY(v);
      system.xx += share * residualX * residualX;
      system.xy += share * residualX * residualY;
      system.yy += share * residualY * residualY;
      system.x += share * residualX * residual;
      system.y += share * residualY * residual;
    }
  }

  // A fit is linear in its values, so the fit of w - p[0] w x - p[1] w y is the same combination
  // of the three fits, and the points need not be visited again.
  Affine given(const std::array<double, 2>& p) const {
    return {plain.a - p[0] * timesX.a - p[1] * timesY.a,
            plain.b - p[0] * timesX.b - p[1] * timesY.b,
            plain.t - p[0] * timesX.t - p[1] * timesY.t};
  }

  Affine plain, timesX, timesY;
};

}  // namespace

int calcPerspectiveMatrix(const PointPairs& pairs, Homography& model) {
  ZVK_ASSERT_AS(pairs.count >= 4, "ptNum >= 4");
  const AffineFitter fitter(pairs);
  if (std::abs(fitter.determinant()) <= kSingular) {
    // The model is still filled in, as the shift between the mean points with A and p at their
    // defaults, although the return value reports the degenerate case.
    model = {.t = {meanOver(pairs, [&](int i) { return pairs.cur(i).x; }) - fitter.mean().x,
                   meanOver(pairs, [&](int i) { return pairs.cur(i).y; }) - fitter.mean().y}};
    return kDegeneratePoints;
  }
  PerspectiveSystem system;
  const CoordinateFit across(fitter, pairs, pairs.curX, system);
  const CoordinateFit down(fitter, pairs, pairs.curY, system);
  // Only now, when both constructors have added their residuals to the system, can p be solved.
  const std::array<double, 2> p = system.solve();
  const Affine u = across.given(p);
  const Affine v = down.given(p);
  model = {{u.a, u.b, v.a, v.b}, {u.t, v.t}, p};
  return 0;
}

}  // namespace zephyl
