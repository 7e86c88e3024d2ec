#include "nn/ops/shape/slice.h"

namespace zephyl::nn {

int QenN_SliceLayer::axisWord(const Dims& input) const {
  if (axis < 0 || axis >= Dims::kCount) return -1;  // a stored word that names no axis
  return input.d != 1 ? Dims::storedAxis(axis) : axis;
}

Result QenN_SliceLayer::inferShape(const LayerView& op) {
  const Dims& in = op.input().dims;
  const int axes = in.d != 1 ? Dims::kCount : 4;
  if (axis < 0 || axis >= axes) return Result::kUnsupported;
  // One size for each output, and no more than the layer holds.
  if (pieces < 1 || pieces > kMaxPieces || pieces != op.outputs.size()) {
    return Result::kBadArgument;
  }
  const int word = axisWord(in);
  const int32_t length = in[word];
  // Every piece holds at least one element: an empty output would be no result, and an input
  // smaller than the net was written for can leave a point at or past the axis' end.
  if (points[0] == 0 && points[1] == 0) {
    if (length < pieces) return Result::kBadArgument;
    for (int i = 0; i < pieces; ++i) sizes[i] = length / pieces;
  } else {
    // The points rise strictly within the axis, or the pieces would overlap or run past it.
    int32_t previous = 0;
    for (int i = 0; i + 1 < pieces; ++i) {
      if (points[i] <= previous || points[i] >= length) return Result::kBadArgument;
      sizes[i] = points[i] - previous;
      previous = points[i];
    }
    sizes[pieces - 1] = length - previous;
  }
  int64_t before = 1;
  int64_t after = 1;
  const std::array<Dims::Axis, 5> order =
      in.d != 1 ? std::array{Dims::kN, Dims::kC, Dims::kD, Dims::kH, Dims::kW}
                : std::array{Dims::kN, Dims::kC, Dims::kH, Dims::kW, Dims::kD};
  for (int k = 0; k < axes; ++k) {
    if (k < axis) before *= in[order[k]];
    if (k > axis) after *= in[order[k]];
  }
  outer = static_cast<int32_t>(before);
  inner = static_cast<int32_t>(after);
  for (int k = 0; k < pieces; ++k) {
    Dims& out = op.output(k).dims;
    if (in.d != 1) {
      out = in;
    } else {
      out.setNchw(in);
    }
    out[word] = sizes[k];
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
