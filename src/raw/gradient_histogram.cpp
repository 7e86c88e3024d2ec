/*
 * Collects gradients into one bin per value, from which both the full sum and the sum of the
 * strongest share can be read without sorting pixels. The window functions keep clear of the
 * image's border, because counting reads the pixel to the right and the one below.
 */
#include "raw/gradient_histogram.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace zephyl {
namespace {

constexpr float kStrongestShare = 0.05f;

OvraRect withoutOuterRing(zvk::Size size, const OvraRect& window) {
  return {std::max(window.left, 1), std::max(window.top, 1), std::min(window.right, size.width - 1),
          std::min(window.bottom, size.height - 1)};
}

}  // namespace

void GradientHistogram::count(const zvk::Mat& gray, const OvraRect& window) {
  // An inverted width would become a huge vector size. An inverted height needs no test, since the
  // row loop then never runs.
  if (window.left >= window.right) return;
  std::vector<uint16_t> gradients(window.right - window.left);
  for (int y = window.top; y < window.bottom; ++y) {
    const uint8_t* row = gray.ptr(y) + window.left;
    const uint8_t* below = gray.ptr(y + 1) + window.left;
    for (size_t x = 0; x < gradients.size(); ++x) {
      gradients[x] = std::abs(row[x + 1] - row[x]) + std::abs(below[x] - row[x]);
    }
    // The largest gradient is 255 + 255 = 510, which fits the 512 bins. Repeated calls add up.
    for (const uint16_t gradient : gradients) ++bins[gradient];
  }
}

int64_t GradientHistogram::sum() const {
  int64_t total = 0;
  for (int value = 0; value < std::ssize(bins); ++value) total += int64_t{bins[value]} * value;
  return total;
}

int64_t GradientHistogram::sumOfStrongest() const {
  const int64_t pixels = std::accumulate(bins.begin(), bins.end(), int64_t{0});
  // Rounded down. Of 100 pixels 5 are wanted: with 3 at value 40 and 10 at 30 the result is 3 * 40
  // + 2 * 30 = 180.
  auto wanted = static_cast<int64_t>(static_cast<float>(pixels) * kStrongestShare);
  int64_t total = 0;
  for (auto value = std::ssize(bins) - 1; value >= 0 && wanted > 0; --value) {
    const int64_t taken = std::min<int64_t>(bins[value], wanted);
    total += taken * value;
    wanted -= taken;
  }
  return total;
}

OvraRect centralSharpnessWindow(zvk::Size gray) {
  const auto part = [](int side, float share) { return static_cast<int>(side * share); };
  return withoutOuterRing(gray, {part(gray.width, 0.2f), part(gray.height, 0.2f),
                                 part(gray.width, 0.8f), part(gray.height, 0.8f)});
}

OvraRect faceSharpnessWindow(zvk::Size gray, const OvraRect& face) {
  return withoutOuterRing(gray, {face.left / 2, face.top / 2, face.right / 2, face.bottom / 2});
}

}  // namespace zephyl
