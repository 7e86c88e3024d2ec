/*
 * Generates prior boxes from the sizes of a feature map and an image, without reading their
 * values. Half sizes are listed once and reused at every feature position; channel 0 holds corners
 * relative to the image, channel 1 the variances.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "netwriter/ops/detection.h"
#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array priorBox(const writer::PriorBox& op, Inputs in) {
  const Dims& feature = in[0].dims;
  const Dims& image = in[1].dims;
  std::vector<std::array<double, 2>> halves;  // of the boxes at one position
  for (size_t i = 0; i < op.minSizes.size(); ++i) {
    const double size = op.minSizes[i];
    halves.push_back({size / 2, size / 2});
    // Maximum sizes pair with minimum sizes by index. Sizes 4 and 9 give a square of side 6, half
    // 3.
    if (!op.maxSizes.empty()) {
      const double between = std::sqrt(size * op.maxSizes[i]) / 2;
      halves.push_back({between, between});
    }
    for (const float ratio : op.aspectRatios) {
      // Ratio 1 would repeat the square already added above.
      if (std::abs(ratio - 1.0) < 1e-6) continue;
      // Size 10 and ratio 4 give halves 10 and 2.5, keeping the area.
      halves.push_back({size * std::sqrt(ratio) / 2, size / std::sqrt(ratio) / 2});
    }
  }
  const auto boxes = static_cast<int>(halves.size());
  const double stepH = op.stepH != 0.0F ? op.stepH : static_cast<double>(image.h) / feature.h;
  const double stepW = op.stepW != 0.0F ? op.stepW : static_cast<double>(image.w) / feature.w;
  return generate({1, 2, feature.h * feature.w * boxes * 4, 1}, [&](const Dims& p) -> double {
    const int value = p.h % 4;
    if (p.c == 1) return op.variances[value];
    // With 2 boxes per position, row 13 is value 1 of box 1 at position 1.
    const int box = p.h / 4 % boxes;
    const int position = p.h / 4 / boxes;
    const double cy = (position / feature.w + op.offset) * stepH;
    const double cx = (position % feature.w + op.offset) * stepW;
    const auto [halfW, halfH] = halves[box];
    const double values[] = {(cx - halfW) / image.w, (cy - halfH) / image.h, (cx + halfW) / image.w,
                             (cy + halfH) / image.h};
    return op.clip ? std::clamp(values[value], 0.0, 1.0) : values[value];
  });
}

const ReferenceFor<writer::PriorBox> kPriorBox(priorBox);

}  // namespace
}  // namespace zephyl::nn::test
