/*
 * Computes float softmax on the CPU, one batch item at a time: the maximum of each group along the
 * axis, the exponentials of the distances from it, their sum, then the division. forwardFloat
 * checks the axis, takes two scratch areas sized by scratchBytes and reuses them from item to
 * item. Width is handled row by row, channels and height in three passes over whole rows.
 * Subtracting the maximum keeps the exponents of finite input at or below 0, so the exponentials
 * can't overflow.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "nn/core/scratch.h"
#include "nn/ops/norm/softmax.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kScratchPlannedFromBuild = 283;

// Whole groups of this many columns take the fast exponential, the rest of a row the library's.
constexpr int kGroup = 4;

// e^x = 2^n * e^r with |r| <= ln(2) / 2, and a polynomial for e^r.
[[gnu::always_inline]] inline float fastExp(float x) {
  // Keeps n within -127 to 127, so that the exponent field built below stays from 0 to 254. At n =
  // -127 the field is 0 and the result exactly 0, which happens for x below about -87.7.
  constexpr float kLimit = 88.3762589F;
  constexpr float kLog2E = 1.44269502F;
  constexpr float kLn2High = 0.693359375F;  // ln 2 in two parts; n times the first is exact
  constexpr float kLn2Low = -2.12194442e-4F;
  constexpr float kPolynomial[] = {1.39819994e-3F, 8.33345205e-3F, 4.16657962e-2F, 0.166666657F,
                                   0.5F};

  // The argument order matters: both comparisons are false for a NaN, so it passes through, where
  // std::max(-kLimit, x) would return the limit.
  const float t = std::min(std::max(x, -kLimit), kLimit);
  const float n = std::floor(t * kLog2E + 0.5F);
  const float r = t - n * kLn2High - n * kLn2Low;
  float p = 1.98756912e-4F;
  for (const float coefficient : kPolynomial) p = p * r + coefficient;
  const int32_t exponent = static_cast<int32_t>(n == n ? n : 0.0F);  // r carries a NaN on
  // e^r is 1 + r + r * r * p, and adding n to the exponent of 1.0 gives 2^n. For x = -1, n is -1
  // and r about -0.307, so the result is 0.736 * 0.5 = 0.368.
  return (p * (r * r) + r + 1.0F) *
         std::bit_cast<float>(std::bit_cast<int32_t>(1.0F) + (exponent << 23));
}

// `maximum(x)` is that of the group to which column x belongs.
template <class Maximum>
void exponentiate(const float* __restrict in, float* __restrict out, int width, Maximum maximum) {
  const int grouped = alignDown(width, kGroup);
  for (int x = 0; x < grouped; ++x) out[x] = fastExp(in[x] - maximum(x));
  for (int x = grouped; x < width; ++x) {
    out[x] = static_cast<float>(std::exp(static_cast<double>(in[x] - maximum(x))));
  }
}

struct Sample {
  TensorView<const float> input;  // of one batch item
  TensorView<float> output;
  float* maxima;
  float* sums;
};

// Each row is one group.
void alongWidth(const Sample& sample) {
  const Dims& dims = sample.output.dims;
  const int grouped = alignDown(dims.w, kGroup);
  forEachRow(dims, [&](int n, int c, int /*d*/, int y) {
    const float* in = sample.input.row(n, c, y);
    float* out = sample.output.row(n, c, y);
    float& maximum = sample.maxima[c * dims.h + y];
    for (int x = 0; x < dims.w; ++x) maximum = std::max(maximum, in[x]);
    exponentiate(in, out, dims.w, [value = maximum](int) { return value; });

    float sum = 0.0F;
    for (int x = 0; x < dims.w; ++x) sum += out[x];
    sample.sums[c * dims.h + y] = sum;
    const float reciprocal = 1.0F / sum;
    for (int x = 0; x < grouped; ++x) out[x] *= reciprocal;
    for (int x = grouped; x < dims.w; ++x) out[x] /= sum;
  });
}

// Each column of a row belongs to another group, so the passes work on whole rows.
void acrossRows(const Sample& sample, int axis) {
  const int width = sample.output.dims.w;
  const auto pass = [&](auto visit) {
    forEachRow(sample.output.dims, [&](int n, int c, int /*d*/, int y) {
      // Along the channels, row y of every plane shares the entries from y * width; along the
      // height, the rows of channel c share those from c * width. With width 5, row 2 uses entries
      // 10 to 14 for the channels.
      const ptrdiff_t groups = ptrdiff_t{axis == Dims::kC ? y : c} * width;
      visit(sample.input.row(n, c, y), sample.output.row(n, c, y), sample.maxima + groups,
            sample.sums + groups);
    });
  };
  // The passes can't be merged: an exponential needs the maximum over all rows of its group, and
  // the division needs the finished sum.
  pass([=](const float* in, float* /*out*/, float* maxima, float* /*sums*/) {
    for (int x = 0; x < width; ++x) maxima[x] = std::max(maxima[x], in[x]);
  });
  pass([=](const float* in, float* out, float* maxima, float* sums) {
    exponentiate(in, out, width, [=](int x) { return maxima[x]; });
    for (int x = 0; x < width; ++x) sums[x] += out[x];
  });
  pass([=](const float* /*in*/, float* out, float* /*maxima*/, float* sums) {
    for (int x = 0; x < width; ++x) out[x] /= sums[x];
  });
}

void mf_QenN_Softmax_Neon_Outplace_Img_FL(const Sample& sample, int axis, size_t groups) {
  // The scratch still holds the previous item's values, so both areas are reset here. Starting the
  // maxima at 0 would give a wrong maximum for an all-negative group.
  std::fill_n(sample.maxima, groups, std::numeric_limits<float>::lowest());
  std::fill_n(sample.sums, groups, 0.0F);
  if (axis == Dims::kW) {
    alongWidth(sample);
  } else {
    acrossRows(sample, axis);
  }
}

}  // namespace

size_t QenN_SoftmaxCpuEnv::scratchBytes(const Op<Layer>& op) {
  const Dims& dims = op.input().dims;
  // The slice pitch rather than h * w, as forwardU8 shares this size and numbers the positions of
  // a plane by the row pitch. For 8 channels of 4 x 6, the width axis takes 32 floats and the
  // height axis 48.
  if (op.layer.axis == Dims::kC) return cpuPitches(op.input()).slice * sizeof(float);
  return sizeof(float) * dims.c * (op.layer.axis == Dims::kH ? dims.w : dims.h);
}

Result QenN_SoftmaxCpuEnv::forwardFloat(const Op<Layer>& op) const {
  if (!op.layer.hasComputableAxis() || op.input().dims.d != 1) {
    if (op.modelBuild() < kScratchPlannedFromBuild) {
      return QENN_FAIL(Result::kUnsupported, "Error: Unsupported softmax.");
    }
    QENN_ERROR("Error: Unsupported Softmax Type.");
    return QENN_FAIL(Result::kUnsupported, "Error: mf_QenN_Softmax_Neon_Outplace_Img_FL.");
  }

  const size_t bytes = scratchBytes(op);
  Scratch maxima;
  Scratch sums;
  const Result taken = Scratch::take(op, {{scratch[0], bytes}, {scratch[1], bytes}},
                                     kScratchPlannedFromBuild, maxima, sums);
  if (taken == Result::kNoMemory) {
    return QENN_FAIL(Result::kNoMemory,
                     "[ERROR] Failed to Malloc in softmax_FL max_buffer:%p total_buffer:%p.\n",
                     maxima.as<void>(), sums.as<void>());
  }
  QENN_TRY(taken);

  for (int n = 0; n < op.output().dims.n; ++n) {
    const Sample sample{viewOf<const float>(op.input()).part(Dims::kN, n, 1),
                        viewOf<float>(op.output()).part(Dims::kN, n, 1), maxima.as<float>(),
                        sums.as<float>()};
    mf_QenN_Softmax_Neon_Outplace_Img_FL(sample, op.layer.axis, bytes / sizeof(float));
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
