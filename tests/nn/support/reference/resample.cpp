#include "netwriter/ops/resample.h"

#include <algorithm>
#include <cmath>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array resizeBilinear(const writer::ResizeBilinear& op, Inputs in) {
  const Array& x = in[0];
  Dims size{x.dims.n, x.dims.c, op.height, op.width};
  if (in.size() == 2) {
    size = in[1].dims;
  } else if (op.height == 0 && op.width == 0) {
    size.h = static_cast<int>(x.dims.h * double{op.factor});
    size.w = static_cast<int>(x.dims.w * double{op.factor});
  }

  const auto coordinate = [&](int position, int from, int to) {
    const double ratio = op.alignCorners && to > 1 ? (from - 1.0) / (to - 1.0) : 1.0 * from / to;
    const double source = op.halfPixel ? (position + 0.5) * ratio - 0.5 : position * ratio;
    return std::clamp(source, 0.0, from - 1.0);
  };
  return generate(size, [&](const Dims& p) {
    const double row = coordinate(p.h, x.dims.h, size.h);
    const double column = coordinate(p.w, x.dims.w, size.w);
    const auto across = [&](double y) {
      const auto at = [&](double u) {
        return x.at(p.n, p.c, static_cast<int>(y), static_cast<int>(u));
      };
      return std::lerp(at(column), at(std::ceil(column)), column - std::floor(column));
    };
    return std::lerp(across(row), across(std::ceil(row)), row - std::floor(row));
  });
}

const ReferenceFor<writer::ResizeBilinear> kResizeBilinear(resizeBilinear);

}  // namespace
}  // namespace zephyl::nn::test
