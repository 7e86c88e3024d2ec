#include "nn/ops/detection/prior_box.h"

#include <cmath>

#include "nn/core/window.h"

namespace zephyl::nn {

namespace {
constexpr double kUnitRatio = 1e-6;  // ratios this close to 1 add no box
}  // namespace

int QenN_PriorBoxLayer::boxesFromSizes() const {
  if (minCount < 0 || minCount > kMaxSizes || maxCount < 0 || maxCount > kMaxSizes ||
      ratioCount < 0 || ratioCount > kMaxSizes) {
    return -1;
  }
  int perSize = maxCount >= 1 ? 2 : 1;
  for (int i = 0; i < ratioCount; ++i) {
    if (std::abs(double{aspectRatios[i]} - 1.0) >= kUnitRatio) ++perSize;
  }
  return minCount * perSize;
}

Result QenN_PriorBoxLayer::inferShape(const LayerView& op) const {
  const Dims& feature = op.input(0).dims;
  Dims& out = op.output().dims;
  out.n = 1;
  out.c = 2;
  const int64_t priors =
      saturatingProduct(saturatingProduct(feature.h, feature.w), boxesPerPosition);
  if (priors < 1) return Result::kBadArgument;
  // The generator writes the boxes that the sizes make: another count would overrun the output.
  if (boxesFromSizes() != boxesPerPosition) return Result::kBadArgument;
  // Four values of each prior in each channel. The sides of an empty batch's map may be as large
  // as an int32 holds, and their product narrowed would be far less than the generator writes.
  return setCheckedNchw(out, 1, 2, saturatingProduct(priors, 4), 1);
}

}  // namespace zephyl::nn
