#include <algorithm>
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

}  // namespace

Result QenN_SoftmaxCpuEnv::forwardU8(const Op<Layer>& op) const {
  if (!op.layer.hasComputableAxis() || op.input().dims.d != 1) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported softmax.");
  }
  const size_t bytes = scratchBytes(op);
  const Scratch maxima = Scratch::take(op.net, scratch[0], bytes, kScratchPlannedFromBuild);
  const Scratch sums = Scratch::take(op.net, scratch[1], bytes, kScratchPlannedFromBuild);
  if (!maxima || !sums)
    return QENN_FAIL(Result::kNoMemory, "Error: Malloc the pucMaxVal in softmax.");

  const TensorView<const uint8_t> in = viewOf<const uint8_t>(op.input());
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  const auto& table = op.layer.exponentials;
  const int axis = op.layer.axis;
  const double scale = op.output().scale;
  const int32_t zeroPoint = op.output().zeroPoint & 0xFF;
  const Groups groups{maxima.as<uint8_t>(), sums.as<uint32_t>()};
  const size_t count = bytes / sizeof(uint32_t);

  for (int n = 0; n < in.dims.n; ++n) {
    std::fill_n(groups.maxima, count, uint8_t{0});
    std::fill_n(groups.sums, count, 0U);
    forEachValue(in, n, axis, [&](int, int, int, uint8_t q, ptrdiff_t g) {
      groups.maxima[g] = std::max(groups.maxima[g], q);
    });
    forEachValue(in, n, axis, [&](int, int, int, uint8_t q, ptrdiff_t g) {
      groups.sums[g] += table[groups.maxima[g] - q];
    });
    // A scale or sum of 0 has no reciprocal; a tiny one would overflow the 32-bit product, which
    // therefore takes 64 bits.
    bool divisible = true;
    forEachValue(in, n, axis, [&](int, int, int, uint8_t, ptrdiff_t g) {
      divisible &= scale * groups.sums[g] > 0.0;
    });
    if (!divisible) return QENN_FAIL(Result::kBadArgument, "Error: Unsupported softmax.");
    forEachValue(in, n, axis, [&](int c, int y, int x, uint8_t q, ptrdiff_t g) {
      const auto reciprocal = saturateCast<int64_t>(
          static_cast<float>((1 << kReciprocalBits) /
                             (static_cast<float>(scale) * static_cast<float>(groups.sums[g]))));
      const int64_t value =
          (reciprocal * table[groups.maxima[g] - q] + (int64_t{1} << (kReciprocalBits - 1))) >>
          kReciprocalBits;
      out.row(n, c, y)[x] = static_cast<uint8_t>(std::clamp<int64_t>(zeroPoint + value, 0, 255));
    });
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
