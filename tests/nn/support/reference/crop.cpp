#include "netwriter/ops/crop.h"

#include <algorithm>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// Planar: each output element is the input's at the origin plus its position, clamped to the
// last row and column.
Array crop(const writer::Crop& op, Inputs in) {
  const Dims& from = in[0].dims;
  Dims dims = from;
  dims.h = std::min(op.height, from.h);
  dims.w = std::min(op.width, from.w);
  const int top = std::max(op.top, 0);
  const int left = std::max(op.left, 0);
  return generate(dims, [&](const Dims& p) {
    Dims at = p;
    at.h = std::min(top + p.h, from.h - 1);
    at.w = std::min(left + p.w, from.w - 1);
    return in[0][at];
  });
}

const ReferenceFor<writer::Crop> kCrop(crop);

}  // namespace
}  // namespace zephyl::nn::test
