#include "netwriter/ops/strided_slice.h"

#include <algorithm>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array stridedSlice(const writer::StridedSlice& op, Inputs in) {
  const Dims& from = in[0].dims;
  Dims dims = from;
  Dims begin{0, 0, 0, 0, 0};
  Dims step{1, 1, 1, 1, 1};
  for (int slot = 0; slot < 4; ++slot) {
    // Slot a names axis a of N, C, H, W; with depth slices, of N, C, D, H, W.
    const int axis = from.d >= 2 ? Dims::storedAxis(slot) : slot;
    const auto normalise = [&](int32_t index) {
      return index < 0 ? index + from[axis] + 1 : index;
    };
    begin[axis] = normalise(op.begins[slot]);
    step[axis] = op.steps[slot];
    const int32_t end = std::min(normalise(op.ends[slot]), from[axis]);
    dims[axis] = std::max(0, (end - begin[axis] + step[axis] - 1) / step[axis]);
  }
  return generate(dims, [&](const Dims& p) {
    Dims source = p;
    for (int axis = 0; axis < Dims::kCount; ++axis) {
      source[axis] = begin[axis] + p[axis] * step[axis];
    }
    return in[0][source];
  });
}

const ReferenceFor<writer::StridedSlice> kStridedSlice(stridedSlice);

}  // namespace
}  // namespace zephyl::nn::test
