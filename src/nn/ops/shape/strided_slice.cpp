/*
 * Turns the slots of a strided slice into numbers that the OpEnvs can use. inferShape sets the
 * output's dims from begins, ends and steps, while window gives begin and step for each dims word
 * and never reads the ends. Both walk the slots in the same way and share the index rule in
 * normalised.
 */
#include "nn/ops/shape/strided_slice.h"

#include <algorithm>

namespace zephyl::nn {
namespace {

constexpr int kAxes = 5;

// The dims word of the axis that a slot names.
int dimsWordOf(int32_t axis, bool fiveDimensional) {
  return fiveDimensional ? Dims::storedAxis(axis) : axis;
}

// With a size of 10, -1 becomes 10, so an end of -1 reaches the last element, and -11 becomes 0.
int32_t normalised(int32_t index, int32_t size) { return index < 0 ? index + size + 1 : index; }

}  // namespace

Result QenN_StridedSliceLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  Dims out = in;
  if (in.d >= 1) {
    const bool fiveDimensional = in.d >= 2;
    // A 4-D input reads only the first four slots.
    for (int slot = 0; slot < (fiveDimensional ? kAxes : 4); ++slot) {
      const int32_t axis = axes[slot];
      if (axis < 0) continue;
      if (axis >= kAxes) return Result::kBadArgument;
      const int word = dimsWordOf(axis, fiveDimensional);
      const int32_t size = in[word];
      const int32_t begin = normalised(begins[axis], size);
      const int32_t end = std::min(normalised(ends[axis], size), size);
      const int32_t step = steps[axis];
      if (step < 0 || begin < 0 || begin > size) return Result::kBadArgument;
      // Rounds up, so that a last partial step still counts: begin 1, end 8, step 3 gives (7 + 2)
      // / 3 = 3, for elements 1, 4 and 7. The sum is in 64 bits because a large step could
      // overflow 32.
      const int64_t dim = step == 0 ? 0 : (int64_t{end} - begin + step - 1) / step;
      if (dim < 0) return Result::kBadArgument;
      out[word] = static_cast<int32_t>(dim);  // at most the input's size
    }
  }
  // Stored only once each slot has passed, so a refused slice leaves the output's dims untouched.
  op.output().dims = out;
  return Result::kOk;
}

Result QenN_StridedSliceLayer::window(const QenN_Tensor& input, Window& window) const {
  const Dims& in = input.dims;
  const bool fiveDimensional = in.d >= 2;
  window.begin = {0, 0, 0, 0, 0};
  window.step = {1, 1, 1, 1, 1};
  for (int slot = 0; slot < (fiveDimensional ? kAxes : 4); ++slot) {
    const int32_t axis = axes[slot];
    if (axis < 0) continue;
    if (axis >= kAxes) return Result::kBadArgument;
    const int word = dimsWordOf(axis, fiveDimensional);
    const int32_t begin = normalised(begins[axis], in[word]);
    // Stricter than inferShape, which lets a step of 0 through as an empty axis.
    if (begin < 0 || begin > in[word] || steps[axis] < 1) return Result::kBadArgument;
    window.begin[word] = begin;
    window.step[word] = steps[axis];
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
