/*
 * Normalises each channel plane of each batch item on the CPU, for floats and for bytes. The float
 * path gathers the means and variances of one batch item in scratch memory, then applies them with
 * weight, bias and activation. The byte path works plane by plane without scratch, scaling by a
 * 16.16 fixed-point factor. reach must have accepted the op before forwardFloat runs, because
 * weight and bias are read there without a check of their length.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "nn/core/scratch.h"
#include "nn/ops/norm/instance_norm.h"

namespace zephyl::nn {
namespace {

constexpr int32_t kFixedOne = 1 << 16;  // 16.16 fixed point
constexpr uint8_t kLargestByte = 255;

// The params of weight and bias, with the affine flag only; one param serves as both.
constexpr int kWeightParam = 0;
int biasParam(const LayerView& op) { return op.params.size() > 1 ? 1 : kWeightParam; }

// Weight and bias of channel c, which reach() has found in the params for every channel.
struct Affine {
  const float* weight = nullptr;
  const float* bias = nullptr;

  // Without the flag both pointers stay null, and the accessors give 1 and 0, which leave the
  // normalised value as it is.
  Affine(const Op<QenN_InstanceNormLayer>& op) {
    if (op.layer.affine != kAffineParams) return;
    weight = op.paramData<float>(kWeightParam);
    bias = op.paramData<float>(biasParam(op));
  }
  float weightOf(int c) const { return weight != nullptr ? weight[c] : 1.0F; }
  float biasOf(int c) const { return bias != nullptr ? bias[c] : 0.0F; }
};

// Eight partial sums, one vector register, then the rest one by one.
constexpr int64_t kLanes = 8;

// A count of 19 takes two rounds of eight, then adds terms 16 to 18 singly; a count of 0 gives 0.
// Float addition depends on its order, so another lane count can change the last bits of the
// results.
template <class Term>
float sumOf(int64_t count, Term term) {
  std::array<float, kLanes> partial{};
  int64_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (int64_t lane = 0; lane < kLanes; ++lane) partial[lane] += term(i + lane);
  }
  float sum = 0.0F;
  for (const float value : partial) sum += value;
  for (; i < count; ++i) sum += term(i);
  return sum;
}

// The plane's mean and biased variance, in single precision as the kernels of other back ends.
void planeStatistics(const float* plane, int64_t count, float& mean, float& variance) {
  // The mean must be complete before the squared differences are summed: a plane of 1 and 3 has
  // mean 2 and variance (1 + 1) / 2 = 1. An empty plane gives NaN for both, but forwardFloat then
  // has no element to write.
  const float reciprocal = 1.0F / static_cast<float>(count);
  mean = sumOf(count, [=](int64_t i) { return plane[i]; }) * reciprocal;
  const float centre = mean;
  variance = sumOf(count,
                   [=](int64_t i) {
                     const float difference = plane[i] - centre;
                     return difference * difference;
                   }) *
             reciprocal;
}

}  // namespace

Result QenN_InstanceNormCpuEnv::reach(const Op<Layer>& op) {
  // Checked ahead of the early return below, as an activation can be fused to a layer without
  // weight and bias.
  QENN_TRY(fusedSlopesReach(op, op.layer.activation));
  if (op.layer.affine != kAffineParams) return Result::kOk;
  if (op.params.empty()) {
    return QENN_FAIL(Result::kBadArgument,
                     "[ERROR] The weight and bias of instancenorm are missing.");
  }
  // The 8-bit path applies neither.
  if (op.input().dataType != QenN_DataType::kFloat32) return Result::kOk;
  const int channels = op.output().dims.c;
  if (!op.paramHolds<float>(kWeightParam, channels) ||
      !op.paramHolds<float>(biasParam(op), channels)) {
    return QENN_FAIL(Result::kBadArgument,
                     "[ERROR] The weight and bias of instancenorm are short.");
  }
  return Result::kOk;
}

int32_t instanceNormFactor(double k) {
  // The bound is on K itself: a byte difference of 255 times K, plus the rounding half, fits.
  constexpr double kLargest = (std::numeric_limits<int32_t>::max() - kFixedOne / 2) / kLargestByte;
  // A k of 0.5 becomes 32768. The bound works out at 8421375, a factor of nearly 128.5, and 255 *
  // 8421375 + 32768 = 2147483393 still fits.
  const double scaled = k * kFixedOne;
  if (!(scaled < kLargest)) return static_cast<int32_t>(kLargest);  // NaN and infinity too
  return static_cast<int32_t>(scaled);
}

Result QenN_InstanceNormCpuEnv::forwardFloat(const Op<Layer>& op) const {
  const TensorView<const float> in = viewOf<const float>(op.input());
  const TensorView<float> out = viewOf<float>(op.output());
  const Dims& dims = in.dims;
  const int64_t count = int64_t{dims.h} * dims.w;
  // One float per channel in each buffer, overwritten for every batch item.
  const size_t bytes = scratchBytes(dims);
  float* means = nullptr;
  float* variances = nullptr;
  const Result taken =
      takeScratch(op, {{scratch[0], bytes}, {scratch[1], bytes}}, means, variances);
  if (taken == Result::kNoMemory) {
    return QENN_FAIL(Result::kNoMemory, "[ERROR] mf_QenN_InstanceNorm_FLOAT_Neon_OpEnv_KnlSlide");
  }
  QENN_TRY(taken);
  const Affine affine(op);

  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) planeStatistics(in.plane(n, c), count, means[c], variances[c]);
    for (int c = 0; c < dims.c; ++c) {
      // Normalisation, weight and bias fold into one multiply-add per element, a * x + b. With
      // mean 2, variance 4, eps 0, weight 1 and bias 0, a is 0.5 and b is -1, so x = 6 gives 2,
      // the same as (6 - 2) / 2.
      const float a = affine.weightOf(c) / std::sqrt(variances[c] + op.layer.eps);
      const float b = std::fma(-a, means[c], affine.biasOf(c));
      const float* from = in.plane(n, c);
      float* to = out.plane(n, c);
      for (int64_t i = 0; i < count; ++i) to[i] = std::fma(a, from[i], b);
    }
    // Runs for each batch item once all of its planes are written.
    if (op.layer.activation != Activation::kNone) {
      QENN_TRY_OR_REPORT(activateOutput(op, n, op.layer.activation),
                         "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in instancenorm.");
    }
  }
  return Result::kOk;
}

Result QenN_InstanceNormCpuEnv::forwardU8(const Op<Layer>& op) const {
  const TensorView<const uint8_t> in = viewOf<const uint8_t>(op.input());
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  const Dims& dims = in.dims;
  const uint64_t count = static_cast<uint64_t>(dims.h) * static_cast<uint64_t>(dims.w);
  const float inScale = op.input().scale;
  const double outScale = op.output().scale;
  const int32_t zeroPoint = op.output().zeroPoint & kLargestByte;

  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      uint64_t sum = 0;  // a plane of 2^24 bytes of 255 passes 32 bits
      for (int y = 0; y < dims.h; ++y) {
        const uint8_t* row = in.row(n, c, y);
        for (int x = 0; x < dims.w; ++x) sum += row[x];
      }
      // The mean is cut to a whole byte: 1 and 2 average to 1. The squares below are taken about
      // this value, the one that is later subtracted. An empty plane gets 0 and avoids the integer
      // division.
      const int32_t mean = count != 0 ? static_cast<int32_t>(static_cast<uint8_t>(sum / count)) : 0;
      float squares = 0.0F;
      for (int y = 0; y < dims.h; ++y) {
        const uint8_t* row = in.row(n, c, y);
        for (int x = 0; x < dims.w; ++x) {
          const float difference = static_cast<float>(row[x] - mean);
          squares += difference * difference;
        }
      }
      // The variance is in squared input steps, so eps is divided by the squared input scale to
      // match.
      const float t =
          std::fma(squares, 1.0F / static_cast<float>(count), op.layer.eps / (inScale * inScale));
      // Turns a byte difference into output steps: t = 16 and an output scale of 0.0625 give k = 1
      // / (4 * 0.0625) = 4. A flat plane with eps 0 makes k infinite; the factor then saturates,
      // and as the differences are all 0 the output is the zero point.
      const auto k = static_cast<float>(1.0 / (std::sqrt(static_cast<double>(t)) * outScale));
      const int32_t factor = instanceNormFactor(k);
      for (int y = 0; y < dims.h; ++y) {
        const uint8_t* from = in.row(n, c, y);
        uint8_t* to = out.row(n, c, y);
        for (int x = 0; x < dims.w; ++x) {
          // Adding half before the shift rounds to nearest, with halves going up: at a factor of
          // 32768, a difference of 3 gives 2 and -3 gives -1.
          const int32_t scaled = ((from[x] - mean) * factor + kFixedOne / 2) >> 16;
          const int32_t narrow = std::clamp<int32_t>(scaled, INT16_MIN, INT16_MAX);
          // Saturates to the byte range: zero point 128 plus 200 is stored as 255.
          to[x] = static_cast<uint8_t>(std::clamp<int32_t>(zeroPoint + narrow, 0, kLargestByte));
        }
      }
    }
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
