#include "nn/ops/shape/transpose.h"

namespace zephyl::nn {

using Env = QenN_TransposeOclEnv;

Env::Mode Env::modeFor(const std::array<int32_t, 5>& perm) {
  constexpr std::array<int32_t, 5> kRowsOfFour = {0, 1, 3, 2, 0};
  constexpr std::array<int32_t, 5> kRowsOfFive = {0, 1, 2, 4, 3};
  constexpr std::array<int32_t, 5> kPlanes = {0, 2, 1, 3, 4};
  if (perm == kRowsOfFour || perm == kRowsOfFive) return kSwapRows;
  return perm == kPlanes ? kSwapPlanes : kPermute;
}

Result Env::prepare(const Op<Layer>& op) {
  const QenN_TransposeLayer& layer = op.layer;
  const int axes = layer.axisCount();
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  if (axes == 0 || out != layer.permuted(in, out)) return Result::kBadArgument;
  const DevicePitches from = devicePitches(input);
  const DevicePitches to = devicePitches(output);

  if (mode == kPermute) {
    // The permute kernel keeps N and D in place.
    if (axes != 4 || layer.perm[0] != 0) return Result::kUnsupported;
    const auto& p = layer.perm;
    return OclArguments(kernel)
        .memory(input, output)
        .words<16>({in.d, in.c, from.row, from.slice, out.d, out.c, to.row, to.slice,  //
                    p[0], p[1], p[2], p[3], p[4], axes})
        .over(output);
  }
  // Each kernel moves what its mode says; other dims must be those it keeps.
  int32_t a = layer.viewExtents[3];
  int32_t b = layer.viewExtents[2];
  bool fits = false;
  if (mode == kSwapRows) {
    a = in.w;
    b = in.h;
    fits = out.n == in.n && out.c == in.c && out.d == in.d && out.h == in.w && out.w == in.h;
  } else {
    if (mode == kSwapPlanes) {
      a = in.d;
      b = in.c;
    }
    // Planes are only renumbered within the batch, so a x b must be all of them on both sides.
    fits = out.n == in.n && out.h == in.h && out.w == in.w && a > 0 && b > 0 &&
           int64_t{a} * b == int64_t{in.c} * in.d && int64_t{a} * b == int64_t{out.c} * out.d;
  }
  if (!fits) return Result::kBadArgument;
  return OclArguments(kernel)
      .memory(input, output)
      .words<8>({from.row, from.slice, to.row, to.slice, a, b})
      .over(output);
}

}  // namespace zephyl::nn
