#include "netwriter/ops/strided_slice.h"

#include <algorithm>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array stridedSlice(const writer::StridedSlice& op, Inputs in) {
  const Dims& from = in[0].dims;
  Dims dims = from;
  Dims begin;
  for (int axis = 0; axis < 4; ++axis) {
    const auto normalise = [&](int32_t index) {
      return index < 0 ? index + from[axis] + 1 : index;
    };
    begin[axis] = normalise(op.begins[axis]);
    const int32_t end = std::min(normalise(op.ends[axis]), from[axis]);
    dims[axis] = std::max(0, (end - begin[axis] + op.steps[axis] - 1) / op.steps[axis]);
  }
  return generate(dims, [&](const Dims& p) {
    Dims source = p;
    for (int axis = 0; axis < 4; ++axis) source[axis] = begin[axis] + p[axis] * op.steps[axis];
    return in[0][source];
  });
}

const ReferenceFor<writer::StridedSlice> kStridedSlice(stridedSlice);

}  // namespace
}  // namespace zephyl::nn::test
