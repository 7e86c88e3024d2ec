/*
 * Maps each output position back to an input position, axis by axis, or gives the constant value
 * when one axis lies outside the data. `pad` sizes the output and `sourceIndex` folds border
 * positions back into range.
 */
#include "netwriter/ops/pad.h"

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// Mirror positions counted in doubles' own loop, apart from the engine's helper.
int sourceIndex(int index, int length, QenN_PadType type) {
  if (type == QenN_PadType::kReplicate) return std::clamp(index, 0, length - 1);
  const int edge = type == QenN_PadType::kSymmetric ? 1 : 0;
  // Folds at one end, then the other, until inside, so pads may be wider than the data. With
  // length 4, index -1 gives 1 reflected and 0 symmetric; index 4 gives 2 and 3.
  while (index < 0 || index >= length) {
    // With a single element, reflecting would swing between -1 and 1 forever.
    if (length == 1) return 0;
    index = index < 0 ? -index - 1 + (1 - edge) : 2 * length - 1 - index - (1 - edge);
  }
  return index;
}

Array pad(const writer::Pad& op, Inputs in) {
  const Dims& from = in[0].dims;
  const std::array<PadPair, Dims::kCount> pads = {op.n, op.c, op.h, op.w, op.d};
  Dims dims = from;
  for (int axis = 0; axis < Dims::kCount; ++axis) {
    dims[axis] += pads[axis].before + pads[axis].after;
  }
  return generate(dims, [&](const Dims& p) {
    Dims source = p;
    for (int axis = 0; axis < Dims::kCount; ++axis) {
      const int index = p[axis] - pads[axis].before;
      if (op.type == QenN_PadType::kConstant) {
        if (index < 0 || index >= from[axis]) return static_cast<double>(op.value);
        source[axis] = index;
      } else {
        source[axis] = sourceIndex(index, from[axis], op.type);
      }
    }
    return in[0][source];
  });
}

const ReferenceFor<writer::Pad> kPad(pad);

}  // namespace
}  // namespace zephyl::nn::test
