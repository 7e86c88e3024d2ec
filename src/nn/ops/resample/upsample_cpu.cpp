/*
 * Enlarges rows and columns by a whole factor on the CPU by repeating elements. The forward
 * methods first compare channels, then call sizesAgree, and the loops rely on both checks for
 * their bounds. Float data is multiplied by the layer's scale, through a special loop for factor 2
 * or the general repeat otherwise. Bytes go through repeat for every factor, with a map that
 * returns its argument.
 */
#include <cmath>

#include "nn/ops/resample/upsample.h"

namespace zephyl::nn {
namespace {

// The loop walks the output and divides back to the source: with factor 3, output columns 3, 4 and
// 5 all read input column 1. The factor must be at least 1, which sizesAgree ensures before either
// caller gets here.
template <class T, class Map>
void repeat(const Op<QenN_UpsampleLayer>& op, Map map) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  const int32_t factor = op.layer.factor;
  forEachRow(out.dims, [&](int n, int c, int /*d*/, int y) {
    const T* from = in.row(n, c, y / factor);
    T* to = out.row(n, c, y);
    for (int x = 0; x < out.dims.w; ++x) to[x] = map(from[x / factor]);
  });
}

// The common case: each element loaded once and stored four times.
void mf_QenN_UpSample2x_Neon_FL(const TensorView<const float>& in, const TensorView<float>& out,
                                int n, float scale) {
  // This loop walks the input instead, so the output must be exactly twice as wide and high. Input
  // element (1, 2) fills rows 2 and 3 at columns 4 and 5.
  for (int c = 0; c < in.dims.c; ++c) {
    for (int y = 0; y < in.dims.h; ++y) {
      const float* from = in.row(n, c, y);
      float* upper = out.row(n, c, 2 * y);
      float* lower = out.row(n, c, 2 * y + 1);
      for (int x = 0; x < in.dims.w; ++x) {
        const float value = from[x] * scale;
        upper[2 * x] = upper[2 * x + 1] = lower[2 * x] = lower[2 * x + 1] = value;
      }
    }
  }
}

// Any factor.
void mf_QenN_UpSample_C_FL(const Op<QenN_UpsampleLayer>& op) {
  const float scale = op.layer.scale;
  repeat<float>(op, [scale](float value) { return value * scale; });
}

// The 64-bit factor makes the products 64-bit too, so a large side times the factor cannot
// overflow and match by accident. Channels are left to the callers, which test them first and log
// their own message.
bool sizesAgree(const Op<QenN_UpsampleLayer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const int64_t factor = op.layer.factor;
  return factor >= 1 && in.w * factor == out.w && in.h * factor == out.h && in.n == out.n;
}

}  // namespace

Result QenN_UpsampleCpuEnv::forwardFloat(const Op<Layer>& op) const {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.c != out.c) {
    QENN_ERROR_AS("mf_QenN_UpSample_FLOAT_Neon_OpEnv",
                  "Error: The channel number of input is not equal to the output in upsample.");
    return QENN_FAIL(Result::kBadArgument, "[ERROR] mf_QenN_UpSample_FLOAT_Neon_OpEnv");
  }
  // This has to pass before either loop runs: it rules out a zero factor and keeps the row and
  // column indices inside both tensors.
  if (!sizesAgree(op)) {
    QENN_ERROR_AS("mf_QenN_UpSample_C_FL",
                  "Error: In/Out Img size of upsample  iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: "
                  "%d, iOutImgHgt: %d \n",
                  in.w, out.w, in.h, out.h);
    QENN_ERROR_AS("mf_QenN_UpSample_FLOAT_Neon_OpEnv", "Error: mf_QenN_UpSample_C_FL.");
    return QENN_FAIL(Result::kBadArgument, "[ERROR] mf_QenN_UpSample_FLOAT_Neon_OpEnv");
  }
  if (op.layer.factor == 2) {
    const TensorView<const float> from = viewOf<const float>(op.input());
    const TensorView<float> to = viewOf<float>(op.output());
    // The factor 2 loop handles one batch item per call, whereas repeat goes over the batch
    // itself.
    for (int n = 0; n < out.n; ++n) mf_QenN_UpSample2x_Neon_FL(from, to, n, op.layer.scale);
  } else {
    mf_QenN_UpSample_C_FL(op);
  }
  return Result::kOk;
}

// Bytes are copied as they are: no multiplier, no requantising.
Result QenN_UpsampleCpuEnv::forwardU8(const Op<Layer>& op) const {
  if (op.input().dims.c != op.output().dims.c) {
    QENN_ERROR_AS("mf_QenN_Upsample_Quant_Neon_OpEnv",
                  "Error: The channel number of input is not equal to the output in upsample.");
    return QENN_FAIL(Result::kBadArgument, "[ERROR] mf_QenN_Upsample_Quant_Neon_OpEnv");
  }
  if (!sizesAgree(op)) return Result::kBadArgument;
  repeat<uint8_t>(op, [](uint8_t value) { return value; });
  return Result::kOk;
}

}  // namespace zephyl::nn
