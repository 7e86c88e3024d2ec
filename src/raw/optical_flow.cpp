/*
 * Tracks one point from the reference into the frame by repeated least-squares steps, from the
 * coarsest level of the pyramid down to full size. The coarse levels search in whole pixels and
 * hand their result on as the next start; the last one refines it in sixteenths. Each step solves
 * the tensor of the reference's gradients against the remaining brightness difference. A failure
 * on one level ends the whole search without a result.
 */
#include "raw/optical_flow.h"

#include <cmath>
#include <cstdlib>

#include "imgcore/error.h"
#include "raw/corners.h"

namespace zephyl {
namespace {

constexpr int kLeastCornerStrength = 20;
constexpr double kLeastDeterminant = 256;
constexpr int kMaxIterations = 10;
// Less than half a pixel, so a step this small rounds away in searchCoarse and a further iteration
// would change nothing.
constexpr double kCoarseSettled = 0.4;  // pixels
constexpr double kFineSettled = 0.04;
constexpr int kStartMargin = 2;
constexpr int kCoarseMargin = 1;
constexpr int kFineMargin = 3;

struct Vector {
  double x, y;
  bool isWithin(double limit) const { return std::abs(x) < limit && std::abs(y) < limit; }
};

// The means of the gradients' products over a window.
struct Tensor {
  double determinant() const { return xx * yy - xy * xy; }
  bool isSolvable() const { return std::abs(determinant()) >= kLeastDeterminant; }
  Vector solve(Vector b) const {
    return {(yy * b.x - xy * b.y) / determinant(), (xx * b.y - xy * b.x) / determinant()};
  }
  double xx, xy, yy;
};

// The point and its window on one level.
struct Patch {
  // The window's pixels that lie in the plane, and still do when moved by `move`.
  OvraRect window(Displacement move) const {
    // The limits are in the reference's coordinates. With x = 2, radius 3 and a move of -1 the
    // left edge is max(-1, 0, 1) = 1, which lands on column 0 of the frame. Far moves can give an
    // inverted window.
    return {std::max({x - radius, 0, -move.x}), std::max({y - radius, 0, -move.y}),
            std::min({x + radius + 1, reference.width, reference.width - move.x}),
            std::min({y + radius + 1, reference.height, reference.height - move.y})};
  }

  const GrayPlane& reference;
  const Gradients& gradients;
  const GrayPlane& frame;
  int x, y, radius;
};

int areaOf(const OvraRect& r) {
  // Clamped side by side, since two negative sides would otherwise multiply to a positive area.
  return std::max(r.right - r.left, 0) * std::max(r.bottom - r.top, 0);
}

Tensor tensorOf(const Patch& patch) {
  const GradientTensor t = calcHessianMatrix(patch.gradients, patch.x, patch.y, patch.radius);
  return {t.xx, t.xy, t.yy};
}

// The mean of (reference - frame) x gradient, with the frame sampled bilinearly at a displacement
// in sixteenths. Whole pixels come out exact, so this serves the coarse levels too.
std::optional<Vector> calcMatrixB(const Patch& patch, Displacement fine) {
  // The shift rounds down and the mask keeps the rest positive: -5 sixteenths become pixel -1 plus
  // 11 sixteenths.
  const Displacement whole = {fine.x >> kSubpixelBits, fine.y >> kSubpixelBits};
  const int right = fine.x & (kSubpixels - 1), left = kSubpixels - right;
  const int down = fine.y & (kSubpixels - 1), up = kSubpixels - down;
  const OvraRect window = patch.window(whole);
  if (areaOf(window) == 0) return std::nullopt;

  int64_t sumX = 0, sumY = 0;
  for (int y = window.top; y < window.bottom; ++y) {
    // The last row and column stand in for their missing neighbours.
    const uint8_t* upper = patch.frame.row(y + whole.y);
    const uint8_t* lower = patch.frame.row(std::min(y + whole.y + 1, patch.frame.height - 1));
    for (int x = window.left; x < window.right; ++x) {
      const int x0 = x + whole.x;
      const int x1 = std::min(x0 + 1, patch.frame.width - 1);
      const int weighted = up * (left * upper[x0] + right * upper[x1]) +
                           down * (left * lower[x0] + right * lower[x1]);
      // The weights add up to 256, so after the shift the sample is in sixteenths of a gray level.
      // At a whole-pixel move, 100 against 98 gives 1600 - 1568 = 32, and the divisor below takes
      // the factor 16 out again.
      const int error =
          kSubpixels * patch.reference.row(y)[x] - ((weighted + kSubpixels / 2) >> kSubpixelBits);
      sumX += error * patch.gradients.x.row(y)[x];
      sumY += error * patch.gradients.y.row(y)[x];
    }
  }
  const double divisor = kSubpixels * areaOf(window);
  return Vector{static_cast<double>(sumX) / divisor, static_cast<double>(sumY) / divisor};
}

bool isTrackable(const Patch& patch) {
  if (patch.x < kStartMargin || patch.x >= patch.reference.width - kStartMargin ||
      patch.y < kStartMargin || patch.y > patch.reference.height - kStartMargin) {
    return false;
  }
  // The position has been checked by now, so the window holds at least the point itself and
  // calcHessianMatrix cannot fail on an empty one.
  const Tensor tensor = tensorOf(patch);
  return cornerStrength(static_cast<int>(tensor.xx), static_cast<int>(tensor.xy),
                        static_cast<int>(tensor.yy)) >= kLeastCornerStrength;
}

bool staysInside(const Patch& patch, Displacement whole, int margin, FlowRules rules) {
  const int x = patch.x + whole.x;
  const int y = patch.y + whole.y;
  return x >= margin && x < patch.frame.width - margin && y >= margin &&
         y < patch.frame.height - margin + rules.allowsExtraRow;
}

// A search that has crossed its own window is believed only when it came back towards no motion.
bool ranAway(Displacement move, Displacement total, int radius) {
  const auto reaches = [radius](Displacement d) {
    return std::abs(d.x) >= radius || std::abs(d.y) >= radius;
  };
  // With radius 7, a move of 8 that ends at 14 is rejected, but a move of -8 from 6 ends at -2 and
  // is accepted.
  return reaches(move) && reaches(total);
}

// In whole pixels of the patch's level.
std::optional<Displacement> searchCoarse(const Patch& patch, Displacement start, FlowRules rules) {
  // Depends on the reference alone, so it is computed once and serves all iterations.
  const Tensor tensor = tensorOf(patch);
  if (!tensor.isSolvable()) return std::nullopt;

  Displacement d = start;
  // Running out of iterations is no failure: the last position is used.
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    const std::optional<Vector> b = calcMatrixB(patch, {d.x * kSubpixels, d.y * kSubpixels});
    if (!b) return std::nullopt;
    const Vector step = tensor.solve(*b);
    d = {static_cast<int>(std::round(d.x + step.x)), static_cast<int>(std::round(d.y + step.y))};
    // Tested before the settled check, so a returned position has also passed it.
    if (!staysInside(patch, d, kCoarseMargin, rules)) return std::nullopt;
    if (step.isWithin(kCoarseSettled)) break;
  }
  if (ranAway({d.x - start.x, d.y - start.y}, d, patch.radius)) return std::nullopt;
  return d;
}

// In sixteenths.
std::optional<Displacement> searchFine(const Patch& patch, Displacement start, FlowRules rules) {
  const Tensor tensor = tensorOf(patch);
  if (!tensor.isSolvable()) return std::nullopt;

  const auto floored = [](Displacement d) {
    return Displacement{d.x >> kSubpixelBits, d.y >> kSubpixelBits};
  };
  Displacement d = start;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    const std::optional<Vector> b = calcMatrixB(patch, d);
    if (!b) return std::nullopt;
    const Vector step = tensor.solve(*b);
    d.x += static_cast<int>(kSubpixels * step.x + 0.5);
    d.y += static_cast<int>(kSubpixels * step.y + 0.5);
    if (!staysInside(patch, floored(d), kFineMargin, rules)) return std::nullopt;
    if (step.isWithin(kFineSettled)) break;
  }
  // The two ways differ only for negative moves: -20 sixteenths are -2 pixels when floored and -1
  // when divided.
  const auto pixels = [&](Displacement fine) {
    return rules.floorsMoves ? floored(fine)
                             : Displacement{fine.x / kSubpixels, fine.y / kSubpixels};
  };
  if (ranAway(pixels({d.x - start.x, d.y - start.y}), pixels(d), patch.radius)) return std::nullopt;
  return d;
}

}  // namespace

GradientTensor calcHessianMatrix(const Gradients& gradients, int x, int y, int radius) {
  const OvraRect window = {std::max(x - radius, 0), std::max(y - radius, 0),
                           std::min(x + radius + 1, gradients.x.width),
                           std::min(y + radius + 1, gradients.x.height)};
  ZVK_ASSERT_AS(areaOf(window) > 0, "xMax - xMin > 0 && yMax - yMin > 0");
  // A product of two 8-bit gradients is at most 128 * 128 = 2^14, so an int holds the sums of
  // fewer than 2^16 pixels, the limit asserted in calcOnePointOffsetXY.
  int xx = 0, xy = 0, yy = 0;
  for (int row = window.top; row < window.bottom; ++row) {
    const int8_t* gx = gradients.x.row(row);
    const int8_t* gy = gradients.y.row(row);
    for (int column = window.left; column < window.right; ++column) {
      xx += gx[column] * gx[column];
      xy += gx[column] * gy[column];
      yy += gy[column] * gy[column];
    }
  }
  const double area = areaOf(window);
  return {xx / area, xy / area, yy / area};
}

std::optional<Displacement> calcOnePointOffsetXY(const FlowImages& images, int x, int y, int radius,
                                                 FlowRules rules) {
  ZVK_ASSERT((2 * radius + 1) * (2 * radius + 1) < (1 << 16));
  const auto patchAt = [&](int level) {
    const Patch patch = {images.reference[level],
                         images.gradients[level],
                         images.frame[level],
                         x >> level,
                         y >> level,
                         radius};
    const auto fits = [&](const auto& plane) {
      return plane.width == patch.reference.width && plane.height == patch.reference.height;
    };
    // Patch::window takes its limits from the reference alone, yet they also guard the reads from
    // the gradients and the frame, so all sizes must agree.
    ZVK_ASSERT(fits(patch.gradients.x) && fits(patch.gradients.y) && fits(patch.frame));
    return patch;
  };
  if (!isTrackable(patchAt(0))) return std::nullopt;

  Displacement start;
  // Level 0 is left to searchFine; with a single level this loop does not run.
  for (int level = images.levels - 1; level > 0; --level) {
    const std::optional<Displacement> found = searchCoarse(patchAt(level), start, rules);
    if (!found) return std::nullopt;
    // The next level is twice as large: 3 pixels found on level 2 start level 1 at 6, and 7 found
    // there start level 0 at 14 pixels, or 224 sixteenths.
    start = {2 * found->x, 2 * found->y};
  }
  return searchFine(patchAt(0), {start.x * kSubpixels, start.y * kSubpixels}, rules);
}

}  // namespace zephyl
