/*
 * Reduces over the channels or over whole planes on the CPU. Bytes go straight to a mean over
 * planes, while floats first pass the type and size checks and are then sent on by axis pattern.
 * Each path accepts its own set of reduction types and refuses the rest before writing any output.
 */
#include <algorithm>
#include <limits>

#include "nn/ops/norm/reduction.h"

namespace zephyl::nn {
namespace {

constexpr char kAxisError[] = "Unsupportedattribute of axis in ReductionOp.";
constexpr char kFailed[] = "[Error]: mf_QenN_Reduction_Neon_FL.";

// The mean rounded half up, as the 8-bit path keeps it.
Result meanOfPlanesU8(const Op<QenN_ReductionLayer>& op) {
  // The byte path is entered before the checks made for floats, so it tests axes and type itself.
  if (!op.layer.overPlane() || op.layer.type != ReductionType::kMean) return Result::kBadArgument;
  const TensorView<const uint8_t> in = viewOf<const uint8_t>(op.input());
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  const uint64_t count = static_cast<uint64_t>(in.dims.h) * static_cast<uint64_t>(in.dims.w);
  for (int n = 0; n < in.dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      uint64_t sum = 0;  // doubled below: 32 bits overflow from about 2^23 bytes of 255
      for (int y = 0; y < in.dims.h; ++y) {
        const uint8_t* row = in.row(n, c, y);
        for (int x = 0; x < in.dims.w; ++x) sum += row[x];
      }
      // Adding half the count before dividing, with everything doubled to stay in integers, rounds
      // to nearest. Bytes 1 and 2 give (2 + 6) / 4 = 2 for a mean of 1.5. An empty plane gives 0
      // instead of dividing by zero.
      out.plane(n, c)[0] = count != 0 ? static_cast<uint8_t>((count + 2 * sum) / (2 * count)) : 0;
    }
  }
  return Result::kOk;
}

Result overChannelsFloat(const Op<QenN_ReductionLayer>& op) {
  const TensorView<const float> in = viewOf<const float>(op.input());
  const TensorView<float> out = viewOf<float>(op.output());
  const ReductionType type = op.layer.type;
  // The minimum is refused here: the loop below would treat it as a sum.
  if (type != ReductionType::kMean && type != ReductionType::kSum && type != ReductionType::kMax) {
    QENN_ERROR_AS("mf_QenN_Reduction_C_Neon_FL", "[Error]: Unsupported Reduction Type (%d).\n",
                  toInt(type));
    return QENN_FAIL(Result::kBadArgument, kFailed);
  }
  const int64_t count = int64_t{in.dims.h} * in.dims.w;
  for (int n = 0; n < in.dims.n; ++n) {
    float* to = out.plane(n, 0);
    // The maximum starts from the lowest finite float, not 0, so that all-negative channels keep
    // their true maximum.
    const float start = type == ReductionType::kMax ? std::numeric_limits<float>::lowest() : 0.0F;
    // Output plane 0 serves as the accumulator, so it must not share memory with the input: this
    // fill would erase samples not yet read.
    std::fill_n(to, count, start);
    for (int c = 0; c < in.dims.c; ++c) {
      const float* from = in.plane(n, c);
      for (int64_t i = 0; i < count; ++i) {
        // The running value comes first in std::max, so a NaN sample fails the comparison and is
        // skipped, whereas a sum carries it on.
        to[i] = type == ReductionType::kMax ? std::max(to[i], from[i]) : to[i] + from[i];
      }
    }
    if (type == ReductionType::kMean) {
      for (int64_t i = 0; i < count; ++i) to[i] /= static_cast<float>(in.dims.c);
    }
  }
  return Result::kOk;
}

Result overPlaneFloat(const Op<QenN_ReductionLayer>& op) {
  const TensorView<const float> in = viewOf<const float>(op.input());
  const TensorView<float> out = viewOf<float>(op.output());
  const ReductionType type = op.layer.type;
  // Only mean and sum work over planes; the maximum is available over channels alone.
  if (type != ReductionType::kMean && type != ReductionType::kSum) {
    QENN_ERROR_AS("mf_QenN_Reduction_HW_Neon_FL", "[Error]: Unsupported Reduction Type (%d).\n",
                  toInt(type));
    return QENN_FAIL(Result::kBadArgument, kFailed);
  }
  const int64_t count = int64_t{in.dims.h} * in.dims.w;
  for (int n = 0; n < in.dims.n; ++n) {
    for (int c = 0; c < in.dims.c; ++c) {
      const float* from = in.plane(n, c);
      float sum = 0.0F;
      for (int64_t i = 0; i < count; ++i) sum += from[i];
      // The mean multiplies by a rounded reciprocal, which can differ in the last bit from
      // dividing the sum.
      out.plane(n, c)[0] =
          type == ReductionType::kMean ? sum * (1.0F / static_cast<float>(count)) : sum;
    }
  }
  return Result::kOk;
}

}  // namespace

Result QenN_ReductionCpuEnv::forward(const Op<Layer>& op) const {
  const QenN_DataType type = op.input().dataType;
  if (type == QenN_DataType::kUint8) return meanOfPlanesU8(op);
  // An unsupported type is refused: succeeding would leave the output unwritten.
  if (type != QenN_DataType::kFloat32 || op.output().dataType != type) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type.");
  }
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  // Positive height and width keep the plane mean's count above zero. Equal channel counts matter
  // over planes because the loop writes one output plane per input channel.
  if (in.h <= 0 || in.w <= 0 || (op.layer.overPlane() && in.c != out.c)) {
    QENN_ERROR(
        "iInpOriHgt: %d, iInpOriWth: %d, size: %d, iInpOriChnl: %d, pstOutImg->iImgChnl: %d\n",
        in.h, in.w, in.h * in.w, in.c, out.c);
    return QENN_FAIL(Result::kBadArgument, kFailed);
  }
  if (op.layer.overChannels()) return overChannelsFloat(op);
  if (op.layer.overPlane()) return overPlaneFloat(op);
  // Rows alone, columns alone and the deep patterns other than channels pass the shape rule but
  // end here.
  return QENN_FAIL(Result::kBadArgument, kAxisError);
}

}  // namespace zephyl::nn
