#include <algorithm>
#include <array>
#include <cstring>

#include "imgcore/numeric.h"
#include "nn/core/scratch.h"
#include "nn/ops/norm/softmax.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kScratchPlannedFromBuild = 60;
constexpr int kReciprocalBits = 22;  // recip = 2^22 / (s * sum)

struct Groups {
  uint8_t* maxima;
  uint32_t* sums;
};

// Group g of position (c, y, x): the row (c, y) along W, the column (c, x) along H, the position
// (y, x) along C. `index` numbers groups within one batch item, rows of a plane at the row pitch.
template <class Visit>
void forEachValue(const TensorView<const uint8_t>& in, int n, int axis, Visit visit) {
  const Dims& dims = in.dims;
  for (int c = 0; c < dims.c; ++c) {
    for (int y = 0; y < dims.h; ++y) {
      const uint8_t* row = in.row(n, c, y);
      for (int x = 0; x < dims.w; ++x) {
        const ptrdiff_t group = axis == Dims::kW   ? ptrdiff_t{c} * dims.h + y
                                : axis == Dims::kH ? ptrdiff_t{c} * dims.w + x
                                                   : y * in.pitches.row + x;
        visit(c, y, x, row[x], group);
      }
    }
  }
}

struct Sample {
  TensorView<const uint8_t> in;
  TensorView<uint8_t> out;
  int n;
  const std::array<uint16_t, 256>& table;
  Groups groups;
  size_t count;
  double scale;
  int32_t zeroPoint;
};

// The maxima, the sums of their table entries, and the scaled entries, over one batch item.
Result softmaxBytes(const Sample& s, int axis) {
  std::fill_n(s.groups.maxima, s.count, uint8_t{0});
  std::fill_n(s.groups.sums, s.count, 0U);
  forEachValue(s.in, s.n, axis, [&](int, int, int, uint8_t q, ptrdiff_t g) {
    s.groups.maxima[g] = std::max(s.groups.maxima[g], q);
  });
  forEachValue(s.in, s.n, axis, [&](int, int, int, uint8_t q, ptrdiff_t g) {
    s.groups.sums[g] += s.table[s.groups.maxima[g] - q];
  });
  // A scale or sum of 0 has no reciprocal; a tiny one would overflow the 32-bit product, which
  // therefore takes 64 bits.
  bool divisible = true;
  forEachValue(s.in, s.n, axis, [&](int, int, int, uint8_t, ptrdiff_t g) {
    divisible &= s.scale * s.groups.sums[g] > 0.0;
  });
  if (!divisible) return QENN_FAIL(Result::kBadArgument, "Error: Unsupported softmax.");
  forEachValue(s.in, s.n, axis, [&](int c, int y, int x, uint8_t q, ptrdiff_t g) {
    const auto reciprocal = saturateCast<int64_t>(
        static_cast<float>((1 << kReciprocalBits) /
                           (static_cast<float>(s.scale) * static_cast<float>(s.groups.sums[g]))));
    // A saturated reciprocal times a table entry leaves 64 bits; 128 hold every product exactly.
    const __int128 value = (__int128{reciprocal} * s.table[s.groups.maxima[g] - q] +
                            (int64_t{1} << (kReciprocalBits - 1))) >>
                           kReciprocalBits;
    s.out.row(s.n, c, y)[x] =
        static_cast<uint8_t>(std::clamp<__int128>(s.zeroPoint + value, 0, 255));
  });
  return Result::kOk;
}

Result mf_QenN_Softmax_Chl_Neon_Quant(const Sample& sample) {
  return softmaxBytes(sample, Dims::kC);
}
Result mf_QenN_Softmax_Height_Neon_Quant(const Sample& sample) {
  return softmaxBytes(sample, Dims::kH);
}
Result mf_QenN_Softmax_Width_Neon_Quant(const Sample& sample) {
  return softmaxBytes(sample, Dims::kW);
}

}  // namespace

Result QenN_SoftmaxCpuEnv::forwardU8(const Op<Layer>& op) const {
  if (!op.layer.hasComputableAxis() || op.input().dims.d != 1) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported softmax.");
  }
  const size_t bytes = scratchBytes(op);
  Scratch maxima;
  Scratch sums;
  const Result taken = Scratch::take(op, {{scratch[0], bytes}, {scratch[1], bytes}},
                                     kScratchPlannedFromBuild, maxima, sums);
  if (taken == Result::kNoMemory)
    return QENN_FAIL(Result::kNoMemory, "Error: Malloc the pucMaxVal in softmax.");
  QENN_TRY(taken);

  const TensorView<const uint8_t> in = viewOf<const uint8_t>(op.input());
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  const auto& table = op.layer.exponentials;
  const int axis = op.layer.axis;
  const double scale = op.output().scale;
  const int32_t zeroPoint = op.output().zeroPoint & 0xFF;
  const Groups groups{maxima.as<uint8_t>(), sums.as<uint32_t>()};
  const size_t count = bytes / sizeof(uint32_t);

  constexpr Result (*kByAxis[])(const Sample&) = {mf_QenN_Softmax_Chl_Neon_Quant,
                                                  mf_QenN_Softmax_Height_Neon_Quant,
                                                  mf_QenN_Softmax_Width_Neon_Quant};
  for (int n = 0; n < in.dims.n; ++n) {
    const Sample sample{in, out, n, table, groups, count, scale, zeroPoint};
    QENN_TRY(kByAxis[axis - Dims::kC](sample));
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
