#include <cmath>

#include "nn/ops/elementwise/scale.h"

namespace zephyl::nn {
namespace {

using Layer = QenN_ScaleLayer;

Result mf_QenN_Neon_Scale_Run_FL(const Op<Layer>& op, int n) {
  const TensorView<const float> input = viewOf<const float>(op.input());
  const TensorView<float> output = viewOf<float>(op.output());
  const Dims& dims = output.dims;
  if (op.params.size() <= Layer::kBias) return Result::kBadArgument;

  const Layout layout = op.params[Layer::kScale].layout;
  if (layout != Layout::kVector && layout != Layout::kNchw) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Unsupport dataLayout in Scale FL NEON.");
  }
  const bool perElement = layout == Layout::kNchw;
  for (const int param : {Layer::kScale, Layer::kBias}) {
    if (op.params[param].dims.elements() < (perElement ? dims.elements() : dims.c)) {
      return Result::kBadArgument;
    }
  }

  const float* scales = op.paramData<float>(Layer::kScale);
  const float* biases = op.paramData<float>(Layer::kBias);
  const ptrdiff_t count = ptrdiff_t{dims.h} * dims.w;
  for (int c = 0; c < dims.c; ++c) {
    for (int d = 0; d < dims.d; ++d) {
      const float* in = input.row(n, c, d, 0);
      float* out = output.row(n, c, d, 0);
      if (perElement) {
        const ptrdiff_t start = ((ptrdiff_t{n} * dims.c + c) * dims.d + d) * count;
        for (ptrdiff_t i = 0; i < count; ++i) {
          out[i] = std::fma(in[i], scales[start + i], biases[start + i]);
        }
      } else {
        const float scale = scales[c];
        const float bias = biases[c];
        for (ptrdiff_t i = 0; i < count; ++i) out[i] = std::fma(in[i], scale, bias);
      }
    }
  }
  return Result::kOk;
}

Result mf_QenN_Scale_Float_OpEnv_Neon_KnlSlide(const Op<Layer>& op) {
  for (int n = 0; n < op.output().dims.n; ++n) {
    QENN_TRY(mf_QenN_Neon_Scale_Run_FL(op, n));
    QENN_TRY_OR_REPORT(activateOutput(op, n, op.layer.activation),
                       "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in scale.");
  }
  return Result::kOk;
}

}  // namespace

Result QenN_ScaleCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_Scale_Float_OpEnv_Neon_KnlSlide(op),
                     "[ERROR] mf_QenN_Scale_Float_OpEnv_Neon_KnlSlide.");
  return Result::kOk;
}

}  // namespace zephyl::nn
