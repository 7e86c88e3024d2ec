/*
 * Resizes, upsamples, unpools and samples by grid. All but `unpooling` work backwards, asking for
 * each output position which input positions feed it; `unpooling` scatters input values to the
 * places its mask names. The resizes first settle the output size, then turn positions into source
 * coordinates held inside the input.
 */
#include "netwriter/ops/resample.h"

#include <algorithm>
#include <cmath>

#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

Array resizeBilinear(const writer::ResizeBilinear& op, Inputs in) {
  const Array& x = in[0];
  Dims size{x.dims.n, x.dims.c, op.height, op.width, op.depth != 0 ? op.depth : 1};
  // A second input gives the whole output shape and outranks the sizes in `op`; the factor counts
  // only when height and width are both 0.
  if (in.size() == 2) {
    size = in[1].dims;
  } else if (op.height == 0 && op.width == 0) {
    size.h = static_cast<int>(x.dims.h * double{op.factor});
    size.w = static_cast<int>(x.dims.w * double{op.factor});
  }

  const auto coordinate = [&](int position, int from, int to) {
    // Aligned corners map last to last: 4 to 7 gives ratio 0.5, so position 6 reads 3. One output
    // position would divide by zero, so it takes the plain ratio.
    const double ratio = op.alignCorners && to > 1 ? (from - 1.0) / (to - 1.0) : 1.0 * from / to;
    // Half-pixel from 4 to 8: position 3 reads 3.5 * 0.5 - 0.5 = 1.25, while position 0 gives
    // -0.25 and is clamped to 0.
    const double source = op.halfPixel ? (position + 0.5) * ratio - 0.5 : position * ratio;
    return std::clamp(source, 0.0, from - 1.0);
  };
  return generate(size, [&](const Dims& p) {
    const double row = coordinate(p.h, x.dims.h, size.h);
    const double column = coordinate(p.w, x.dims.w, size.w);
    const double slice = coordinate(p.d, x.dims.d, size.d);
    const auto plane = [&](double z) {
      const auto across = [&](double y) {
        const auto at = [&](double u) {
          return x.at(p.n, p.c, static_cast<int>(y), static_cast<int>(u), static_cast<int>(z));
        };
        // The cast in `at` rounds down, as coordinates are never negative. On a whole coordinate
        // both neighbours are the same cell, and the clamp keeps `ceil` within the data.
        return std::lerp(at(column), at(std::ceil(column)), column - std::floor(column));
      };
      return std::lerp(across(row), across(std::ceil(row)), row - std::floor(row));
    };
    return std::lerp(plane(slice), plane(std::ceil(slice)), slice - std::floor(slice));
  });
}

const ReferenceFor<writer::ResizeBilinear> kResizeBilinear(resizeBilinear);

Array resizeNearest(const writer::ResizeNearest& op, Inputs in) {
  const Array& x = in[0];
  Dims size{x.dims.n, x.dims.c, op.height, op.width};
  if (op.height == 0 && op.width == 0) {
    // Sizes are divided, so a divisor of 0.5 doubles them; fractions are cut off.
    size.h = static_cast<int>(x.dims.h / double{op.heightDivisor});
    size.w = static_cast<int>(x.dims.w / double{op.widthDivisor});
  }
  const auto source = [&](int position, int from, int to) {
    const double ratio = op.mode == 1 && to >= 2 ? (from - 1.0) / (to - 1.0) : 1.0 * from / to;
    const double p = ratio * position;
    // Nonzero modes round halves up, which can step past the end. From 2 to 4 with ratio 0.5,
    // position 3 gives floor(2.0) = 2, held to 1.
    return std::min(static_cast<int>(op.mode != 0 ? std::floor(p + 0.5) : std::floor(p)), from - 1);
  };
  return generate(size, [&](const Dims& p) {
    return x.at(p.n, p.c, source(p.h, x.dims.h, size.h), source(p.w, x.dims.w, size.w));
  });
}

Array upsample(const writer::Upsample& op, Inputs in) {
  const Array& x = in[0];
  // Integer division repeats each input cell `factor` times along both axes.
  return generate(
      {x.dims.n, x.dims.c, x.dims.h * op.factor, x.dims.w * op.factor},
      [&](const Dims& p) { return op.scale * x.at(p.n, p.c, p.h / op.factor, p.w / op.factor); });
}

Array upsample3d(const writer::Upsample3d& op, Inputs in) {
  const Array& x = in[0];
  return generate({x.dims.n, x.dims.c, x.dims.h * op.heightFactor, x.dims.w * op.widthFactor,
                   x.dims.d * op.depthFactor},
                  [&](const Dims& p) {
                    return x.at(p.n, p.c, p.h / op.heightFactor, p.w / op.widthFactor,
                                p.d / op.depthFactor);
                  });
}

Array unpooling(const writer::Unpooling& op, Inputs in) {
  const Array& x = in[0];
  const Array& mask = in[1];
  Array out({x.dims.n, x.dims.c, op.heightFactor * x.dims.h - op.heightReduction,
             op.widthFactor * x.dims.w - op.widthReduction});
  for (int n = 0; n < x.dims.n; ++n) {
    for (int c = 0; c < x.dims.c; ++c) {
      for (int i = 0; i < x.dims.h * x.dims.w; ++i) {
        // The mask holds row-major indices into the output plane, not the input's: with output
        // width 4, index 6 is row 1, column 2. Each must lie within that plane. Where an index
        // repeats, the later input cell wins.
        const auto j = static_cast<int>(mask.at(n, c, i / x.dims.w, i % x.dims.w));
        out.at(n, c, j / out.dims.w, j % out.dims.w) = x.at(n, c, i / x.dims.w, i % x.dims.w);
      }
    }
  }
  return out;
}

// As PyTorch's grid_sample.
Array gridSample(const writer::GridSample& op, Inputs in) {
  const Array& x = in[0];
  Array grid;
  if (in.size() == 2) {
    grid = in[1];
  } else {
    grid = Array(op.gridDims);
    std::copy(op.grid.begin(), op.grid.end(), grid.values.begin());
  }
  const bool deep = grid.dims.w == 3;
  // The grid's own axes are N, H, W, 2 or N, D, H, W, 3, held in its n, c, h, w or n, c, d, h, w.
  // So a deep grid's c, d and h are the output's depth, height and width.
  const Dims out = deep ? Dims{x.dims.n, x.dims.c, grid.dims.d, grid.dims.h, grid.dims.c}
                        : Dims{x.dims.n, x.dims.c, grid.dims.c, grid.dims.h};
  // Bounds come doubled so that edges at half positions stay whole numbers. For length 4 without
  // aligned corners they are -1 and 7: p = 4 lies 4.5 from -0.5, an odd number of spans of 4, and
  // folds back to 3.
  const auto reflect = [](double p, double twiceLow, double twiceHigh) {
    // One aligned element leaves a span of 0, which `fmod` and the division could not take.
    if (twiceLow == twiceHigh) return 0.0;
    const double low = twiceLow / 2, span = (twiceHigh - twiceLow) / 2;
    const double distance = std::abs(p - low);
    const double extra = std::fmod(distance, span);
    return static_cast<int64_t>(std::floor(distance / span)) % 2 == 0 ? extra + low
                                                                      : span - extra + low;
  };
  const auto position = [&](double g, int length) {
    // For length 4, g = 1 gives 3 with aligned corners and 3.5, the outer edge of the last cell,
    // without.
    double p = op.alignCorners ? (g + 1) / 2 * (length - 1) : ((g + 1) * length - 1) / 2;
    if (op.padding == 2)
      p = op.alignCorners ? reflect(p, 0, 2.0 * (length - 1)) : reflect(p, -1, 2.0 * length - 1);
    // Still needed after reflecting, which may leave p up to half a cell outside. With padding 0,
    // p stays outside and `at` supplies zeros.
    if (op.padding != 0) p = std::clamp(p, 0.0, length - 1.0);
    return p;
  };
  return generate(out, [&](const Dims& p) {
    const auto g = [&](int k) {
      return deep ? grid.at(p.n, p.d, p.w, k, p.h) : grid.at(p.n, p.h, p.w, k);
    };
    const double px = position(g(0), x.dims.w), py = position(g(1), x.dims.h);
    const double pz = deep ? position(g(2), x.dims.d) : 0.0;
    const auto at = [&](int xi, int yi, int zi) {
      if (xi < 0 || xi >= x.dims.w || yi < 0 || yi >= x.dims.h || zi < 0 || zi >= x.dims.d)
        return 0.0;
      return x.at(p.n, p.c, yi, xi, zi);
    };
    if (op.nearest == 1) {
      // In the default rounding mode halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2.
      return at(static_cast<int>(std::nearbyint(px)), static_cast<int>(std::nearbyint(py)),
                static_cast<int>(std::nearbyint(pz)));
    }
    const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
    const int z0 = static_cast<int>(std::floor(pz));
    const double fx = px - x0, fy = py - y0, fz = pz - z0;
    double sum = 0.0;
    // A flat grid reads one slice at full weight. Neighbours outside the input add 0 but keep
    // their weight, so values fade towards the border.
    for (int k = 0; k < (deep ? 2 : 1); ++k) {
      const double wz = deep ? (k == 0 ? 1 - fz : fz) : 1.0;
      sum += wz * ((at(x0, y0, z0 + k) * (1 - fx) + at(x0 + 1, y0, z0 + k) * fx) * (1 - fy) +
                   (at(x0, y0 + 1, z0 + k) * (1 - fx) + at(x0 + 1, y0 + 1, z0 + k) * fx) * fy);
    }
    return sum;
  });
}

const ReferenceFor<writer::GridSample> kGridSample(gridSample);
const ReferenceFor<writer::ResizeNearest> kResizeNearest(resizeNearest);
const ReferenceFor<writer::Upsample> kUpsample(upsample);
const ReferenceFor<writer::Unpooling> kUnpooling(unpooling);
const ReferenceFor<writer::Upsample3d> kUpsample3d(upsample3d);

}  // namespace
}  // namespace zephyl::nn::test
