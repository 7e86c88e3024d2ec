/*
 * Checks that perm is a true arrangement of four or five axes and derives the output's dims from
 * it.
 */
#include "nn/ops/shape/transpose.h"

#include <algorithm>

namespace zephyl::nn {

int QenN_TransposeLayer::axisCount() const {
  constexpr std::array<int32_t, 5> kFourAxes = {0, 1, 2, 3, 0};
  constexpr std::array<int32_t, 5> kFiveAxes = {0, 1, 2, 3, 4};
  // The last entry is checked apart because {0, 0, 1, 2, 3} holds the same numbers as kFourAxes,
  // yet names N twice among the first four.
  if (perm.back() == 0 && std::is_permutation(perm.begin(), perm.end(), kFourAxes.begin()))
    return 4;
  return std::is_permutation(perm.begin(), perm.end(), kFiveAxes.begin()) ? 5 : 0;
}

Dims QenN_TransposeLayer::permuted(const Dims& input, Dims output) const {
  const int axes = axisCount();
  const auto stored = [&](int axis) {
    return axes == Dims::kCount ? Dims::storedAxis(axis) : axis;
  };
  // Input dims (1, 3, 4, 5) with perm {0, 2, 3, 1, 0} give (1, 4, 5, 3).
  for (int axis = 0; axis < axes; ++axis) output[stored(axis)] = input[stored(perm[axis])];
  return output;
}

Result QenN_TransposeLayer::inferShape(const LayerView& op) const {
  // Without this test permuted would loop over no axes and hand back the old dims as a success.
  if (axisCount() == 0) return Result::kBadArgument;
  op.output().dims = permuted(op.input().dims, op.output().dims);
  return Result::kOk;
}

}  // namespace zephyl::nn
