#include <cmath>

#include "nn/ops/resample/upsample.h"

namespace zephyl::nn {
namespace {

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

bool sizesAgree(const Op<QenN_UpsampleLayer>& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const int32_t factor = op.layer.factor;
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
  if (!sizesAgree(op)) {
    QENN_ERROR_AS("mf_QenN_UpSample_C_FL",
                  "Error: In/Out Img size of upsample  iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: "
                  "%d, iOutImgHgt: %d \n",
                  in.w, out.w, in.h, out.h);
    QENN_ERROR_AS("mf_QenN_UpSample_FLOAT_Neon_OpEnv", "Error: mf_QenN_UpSample_C_FL.");
    return QENN_FAIL(Result::kBadArgument, "[ERROR] mf_QenN_UpSample_FLOAT_Neon_OpEnv");
  }
  const float scale = op.layer.scale;
  repeat<float>(op, [scale](float value) { return value * scale; });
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
