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

Array resizeNearest(const writer::ResizeNearest& op, Inputs in) {
  const Array& x = in[0];
  Dims size{x.dims.n, x.dims.c, op.height, op.width};
  if (op.height == 0 && op.width == 0) {
    size.h = static_cast<int>(x.dims.h / double{op.heightDivisor});
    size.w = static_cast<int>(x.dims.w / double{op.widthDivisor});
  }
  const auto source = [&](int position, int from, int to) {
    const double ratio = op.mode == 1 && to >= 2 ? (from - 1.0) / (to - 1.0) : 1.0 * from / to;
    const double p = ratio * position;
    return std::min(static_cast<int>(op.mode != 0 ? std::floor(p + 0.5) : std::floor(p)), from - 1);
  };
  return generate(size, [&](const Dims& p) {
    return x.at(p.n, p.c, source(p.h, x.dims.h, size.h), source(p.w, x.dims.w, size.w));
  });
}

Array upsample(const writer::Upsample& op, Inputs in) {
  const Array& x = in[0];
  return generate(
      {x.dims.n, x.dims.c, x.dims.h * op.factor, x.dims.w * op.factor},
      [&](const Dims& p) { return op.scale * x.at(p.n, p.c, p.h / op.factor, p.w / op.factor); });
}

Array unpooling(const writer::Unpooling& op, Inputs in) {
  const Array& x = in[0];
  const Array& mask = in[1];
  Array out({x.dims.n, x.dims.c, op.heightFactor * x.dims.h - op.heightReduction,
             op.widthFactor * x.dims.w - op.widthReduction});
  for (int n = 0; n < x.dims.n; ++n) {
    for (int c = 0; c < x.dims.c; ++c) {
      for (int i = 0; i < x.dims.h * x.dims.w; ++i) {
        const auto j = static_cast<int>(mask.at(n, c, i / x.dims.w, i % x.dims.w));
        out.at(n, c, j / out.dims.w, j % out.dims.w) = x.at(n, c, i / x.dims.w, i % x.dims.w);
      }
    }
  }
  return out;
}

const ReferenceFor<writer::ResizeNearest> kResizeNearest(resizeNearest);
const ReferenceFor<writer::Upsample> kUpsample(upsample);
const ReferenceFor<writer::Unpooling> kUnpooling(unpooling);

}  // namespace
}  // namespace zephyl::nn::test
