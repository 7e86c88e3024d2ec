#include "netwriter/ops/transpose.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// Output axis k is input axis perm[k]: four axes N, C, H, W, or five N, C, D, H, W.
Array transpose(const writer::Transpose& op, Inputs in) {
  const bool fiveAxes = op.perm[4] != 0;
  const int axes = fiveAxes ? 5 : 4;
  const auto stored = [&](int axis) { return fiveAxes ? Dims::storedAxis(axis) : axis; };
  const Dims& from = in[0].dims;
  Dims dims = from;
  for (int k = 0; k < axes; ++k) dims[stored(k)] = from[stored(op.perm[k])];
  return generate(dims, [&](const Dims& p) {
    Dims source = p;
    for (int k = 0; k < axes; ++k) source[stored(op.perm[k])] = p[stored(k)];
    return in[0][source];
  });
}

const ReferenceFor<writer::Transpose> kTranspose(transpose);

}  // namespace
}  // namespace zephyl::nn::test
