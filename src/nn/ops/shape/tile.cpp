/*
 * Sizes a tiled output and fills it, row by row on the CPU or through a kernel on OpenCL. Only
 * inferShape reads the repeats; both ways of filling work from the dims of the two tensors, so the
 * output's extents need not be multiples of the input's.
 */
#include "nn/ops/shape/tile.h"

#include <algorithm>
#include <array>

#include "nn/core/cpu_env.h"
#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_TileLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  // In 64 bits, and only an output that a tensor holds: an empty one would never be written.
  std::array<int64_t, Dims::kCount> out{};
  // Only zeros on all four axes select the explicit dims, and repeatD has no say in it. A single 0
  // beside other repeats goes to the else branch and gives that axis an extent of 0.
  if (std::ranges::all_of(repeats, [](int32_t repeat) { return repeat == 0; })) {
    for (int axis = 0; axis < 4; ++axis) out[axis] = nchw[axis];
    out[Dims::kD] = depth != 0 ? depth : 1;
  } else {
    for (int axis = 0; axis < 4; ++axis) out[axis] = int64_t{in[axis]} * repeats[axis];
    out[Dims::kD] = repeatD != 0 ? int64_t{in.d} * repeatD : op.output().dims.d;
  }
  return setCheckedDims(op.output().dims, out[Dims::kN], out[Dims::kC], out[Dims::kH],
                        out[Dims::kW], out[Dims::kD]);
}

namespace {

template <class T>
Result tile(const Op<QenN_TileLayer>& op) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  // An input with an extent of 0 would make the remainders below divide by zero, and a width of 0
  // would keep x from advancing.
  if (in.data == nullptr || out.data == nullptr || in.dims.elements() < 1) {
    return Result::kBadArgument;
  }
  const int width = in.dims.w;
  forEachRow(out.dims, [&](int n, int c, int d, int y) {
    const T* from = in.row(n % in.dims.n, c % in.dims.c, d % in.dims.d, y % in.dims.h);
    T* to = out.row(n, c, d, y);
    // Whole copies of the source row, then its start.
    for (int x = 0; x < out.dims.w; x += width) {
      // A width of 3 and an output width of 8 give copies of 3, 3 and 2 elements at x = 0, 3 and
      // 6.
      std::copy_n(from, std::min(width, out.dims.w - x), to + x);
    }
  });
  return Result::kOk;
}

}  // namespace

Result QenN_TileCpuEnv::forwardFloat(const Op<Layer>& op) { return tile<float>(op); }

Result QenN_TileCpuU8Env::forwardU8(const Op<Layer>& op) { return tile<uint8_t>(op); }

Result QenN_TileOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.elements() < 1) return Result::kBadArgument;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  // The same words are bound whichever kernel `mode` names, so prepare need not look at it.
  return OclArguments(kernel)
      .memory(op.input(), op.output())
      .words<16>(
          {in.w, in.h, in.d, in.c, in.n, from.row, from.slice, out.d, out.c, to.row, to.slice})
      .over(op.output());
}

}  // namespace zephyl::nn
