/*
 * Divides each position by the Euclidean norm of its channels, one batch item at a time. The
 * forward call checks types, parameters, shapes and pitches, takes one plane of scratch, and
 * reuses it for every item. Within an item all reciprocal norms are computed before any output is
 * written, so the multiply never feeds back into a norm.
 */
#include <algorithm>
#include <cmath>

#include "nn/core/cpu_env.h"
#include "nn/ops/norm/normalize_nn.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kScratchPlannedFromBuild = 283;

// The plane pitch's padding is zeroed so that the whole-pitch multiply reads no NaN.
void normalizeItem(const TensorView<float>& in, const TensorView<float>& out, int n, float eps,
                   float* reciprocals) {
  // Samples lie in the first h * w floats of a plane; anything from there to the channel pitch is
  // padding. Clearing it writes to the input tensor, which is why the input view is not const.
  const int64_t count = int64_t{in.dims.h} * in.dims.w;
  for (int c = 0; c < in.dims.c; ++c)
    std::fill(in.plane(n, c) + count, in.plane(n, c) + in.pitches.channel, 0.0F);
  for (int64_t i = 0; i < count; ++i) {
    // Two chains over channel pairs, as the vector code sums them.
    float even = eps;
    // eps seeds one chain only, so it counts once in the sum. With channels 3 and 4 the chains end
    // near 9 and 16, the reciprocal is 1 / 5 = 0.2, and the outputs are 0.6 and 0.8. At an
    // all-zero position a positive eps keeps the reciprocal finite and the outputs 0.
    float odd = 0.0F;
    int c = 0;
    for (; c + 1 < in.dims.c; c += 2) {
      even = std::fma(in.plane(n, c)[i], in.plane(n, c)[i], even);
      odd = std::fma(in.plane(n, c + 1)[i], in.plane(n, c + 1)[i], odd);
    }
    // A last unpaired channel joins the odd chain although its index is even: three channels sum
    // as (eps + x0^2) + (x1^2 + x2^2). Regrouping them can change the rounding.
    if (c < in.dims.c) odd = std::fma(in.plane(n, c)[i], in.plane(n, c)[i], odd);
    reciprocals[i] = static_cast<float>(1.0 / std::sqrt(static_cast<double>(even + odd)));
  }
  std::fill(reciprocals + count, reciprocals + in.pitches.channel, 0.0F);
  for (int c = 0; c < in.dims.c; ++c) {
    const float* from = in.plane(n, c);
    float* to = out.plane(n, c);
    for (ptrdiff_t i = 0; i < in.pitches.channel; ++i) to[i] = from[i] * reciprocals[i];
  }
}

}  // namespace

// Sized by the plane pitch, not h * w, because the reciprocals are filled and read through the
// padding too.
size_t QenN_NormalizeNNCpuEnv::scratchBytes(const QenN_Tensor& input) {
  return sizeof(float) * static_cast<size_t>(cpuPitches(input).channel);
}

Result QenN_NormalizeNNCpuEnv::forward(const Op<Layer>& op) const {
  const QenN_DataType type = op.input().dataType;
  if (type == QenN_DataType::kUint8) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsuported Data Type (U8) in NormalizeNN.");
  }
  if (type != QenN_DataType::kFloat32 || op.output().dataType != QenN_DataType::kFloat32) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The data type is wrong in NormalizeNN.");
  }
  // Both parameters are matched exactly, since the loops have the square and the square root built
  // in.
  if (op.layer.axis != Dims::kC || op.layer.p != 2.0F) {
    QENN_ERROR("[ERROR] Unsupported param in NormalizeNN.");
    return QENN_FAIL(Result::kUnsupported, "[ERROR] mf_QenN_NormalizeNN_OpEnv_Neon_FL.");
  }
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.c != out.c || in.h != out.h || in.w != out.w) {
    QENN_ERROR("[ERROR] mf_QenN_NormalizeNN_Neon_FL.");
    return QENN_FAIL(Result::kBadArgument, "[ERROR] mf_QenN_NormalizeNN_OpEnv_Neon_FL.");
  }
  // The product walks whole planes at the input's plane pitch, which the writer gives the output
  // too. An image that pads the two apart would have it write past the output's last plane.
  if (cpuPitches(op.input()).channel != cpuPitches(op.output()).channel) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] mf_QenN_NormalizeNN_OpEnv_Neon_FL.");
  }
  Scratch reciprocals;
  const Result taken = Scratch::take(op, {{scratch, scratchBytes(op.input())}},
                                     kScratchPlannedFromBuild, reciprocals);
  // Only exhausted memory gets its own messages; any other failure is passed up unchanged by the
  // next check.
  if (taken == Result::kNoMemory) {
    QENN_ERROR("[ERROR] Failed to Malloc.");
    return QENN_FAIL(Result::kNoMemory, "[ERROR] mf_QenN_NormalizeNN_OpEnv_Neon_FL.");
  }
  QENN_TRY(taken);
  const TensorView<float> input = viewOf<float>(op.input());
  const TensorView<float> output = viewOf<float>(op.output());
  for (int n = 0; n < in.n; ++n)
    normalizeItem(input, output, n, op.layer.eps, reciprocals.as<float>());
  return Result::kOk;
}

}  // namespace zephyl::nn
