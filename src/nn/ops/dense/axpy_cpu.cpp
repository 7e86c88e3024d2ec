/*
 * Runs axpy on the CPU, in float and in 8 bits. The two forwards only wrap their kernels with an
 * error report. Each kernel checks its inputs first, then walks the output through
 * forEachOutputRow, which hands it one factor together with the coordinates of the row to fill.
 * The float kernel activates once all rows are written, while the 8-bit one requantises each value
 * as it stores it.
 */
#include <cmath>

#include "nn/core/requantizer.h"
#include "nn/ops/dense/axpy.h"
#include "nn/ops/dense/dense_views.h"

namespace zephyl::nn {
namespace {

using Layer = QenN_AxpyLayer;

// X and Y are read over the output's planes, so they must have its size and a's type.
Result checkInputs(const Op<Layer>& op) {
  const QenN_Tensor& factors = op.input(0);
  const Dims& out = op.output().dims;
  // The factors are looked up by the output's n and c, so a tensor with fewer planes would be read
  // out of range.
  if (factors.dims.n != out.n || factors.dims.c != out.c) return Result::kBadArgument;
  // Starts at 1 because input 0 holds the factors: it sets the type and is exempt from the size
  // rule. Y is checked only when there is a third input.
  for (int i = 1; i < op.inputs.size(); ++i) {
    const QenN_Tensor& input = op.inputs[i];
    if (input.dataType != factors.dataType || input.dims != out) {
      return QENN_FAIL(Result::kBadArgument, "[ERROR] The data type is wrong in Axpy(FL).");
    }
  }
  if (factors.dims.h != 1 && factors.dims.w != 1) {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] The H&W of the first input should be 1 in Axpy.");
  }
  return Result::kOk;
}

// Calls row(factor, n, c, y) for each row of the output, with channel c's factor of batch n.
template <class T, class Row>
void forEachOutputRow(const Op<Layer>& op, Row row) {
  const TensorView<const T> factors = viewOf<const T>(op.input(0));
  // The factor is the same for every d and y of a channel; the callback gets d as well, to locate
  // its rows.
  forEachRow(op.output().dims,
             [&](int n, int c, int d, int y) { row(*factors.plane(n, c), n, c, d, y); });
}

}  // namespace

Result QenN_AxpyCpuEnv::mf_QenN_Axpy_Quant_OpEnv_Neon_FL(const Op<Layer>& op) {
  QENN_TRY(checkInputs(op));
  const TensorView<const float> x = viewOf<const float>(op.input(1));
  const TensorView<float> out = viewOf<float>(op.output());
  const bool added = op.inputs.size() == 3;
  // Without Y this view stands in as X so that the row lookup below stays valid; its values are
  // then not used.
  const TensorView<const float> y = added ? viewOf<const float>(op.input(2)) : x;
  const int width = out.dims.w;
  forEachOutputRow<float>(op, [&](float factor, int n, int c, int d, int row) {
    const float* from = x.row(n, c, d, row);
    const float* addend = y.row(n, c, d, row);
    float* to = out.row(n, c, d, row);
    for (int i = 0; i < width; ++i) {
      // The fused form rounds once, so its last bit can differ from a separate multiply and add.
      to[i] = added ? std::fma(from[i], factor, addend[i]) : from[i] * factor;
    }
  });
  for (int n = 0; n < out.dims.n; ++n) {
    QENN_TRY_OR_REPORT(activateOutput(op, n, op.layer.activation),
                       "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in Axpy.");
  }
  return Result::kOk;
}

// ((a - za) * (X - zx) * M1 + (Y - zy) * M2) / 2^s to the nearest, plus the output's zero point.
Result QenN_AxpyCpuEnv::mf_QenN_Axpy_Quant_OpEnv_Neon_U8(const Op<Layer>& op) {
  QENN_TRY(checkInputs(op));
  const TensorView<const uint8_t> x = viewOf<const uint8_t>(op.input(1));
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  const bool added = op.inputs.size() == 3;
  const TensorView<const uint8_t> y = added ? viewOf<const uint8_t>(op.input(2)) : x;
  const int32_t factorZero = zeroPointByte(op.input(0).zeroPoint);
  const int32_t xZero = zeroPointByte(op.input(1).zeroPoint);
  const int32_t yZero = added ? zeroPointByte(op.input(2).zeroPoint) : 0;
  // The multiplier is 1 because both terms are already scaled by their own multipliers before they
  // are summed; only the shift and the zero point remain.
  const Requantizer requantize{1, static_cast<int32_t>(op.layer.shift),
                               zeroPointByte(op.output().zeroPoint)};
  const int64_t productMultiplier = op.layer.productMultiplier;
  // Zero cancels the second term when there is no Y, as the addend row is then X itself.
  const int64_t addendMultiplier = added ? op.layer.addendMultiplier : 0;
  const int width = out.dims.w;
  forEachOutputRow<uint8_t>(op, [&](uint8_t factor, int n, int c, int d, int row) {
    const int32_t scale = factor - factorZero;
    const uint8_t* from = x.row(n, c, d, row);
    const uint8_t* addend = y.row(n, c, d, row);
    uint8_t* to = out.row(n, c, d, row);
    for (int i = 0; i < width; ++i) {
      // Both differences lie within -255 to 255, so their product, at most 65025 in size, fits 32
      // bits; it is widened before the multiplier is applied. With differences 10 and 20, a
      // multiplier of 2097152 and a shift of 22, the term contributes 200 / 2 = 100.
      const int64_t product = int64_t{scale * (from[i] - xZero)} * productMultiplier;
      to[i] = requantize.finish(product + (addend[i] - yZero) * addendMultiplier);
    }
  });
  return Result::kOk;
}

Result QenN_AxpyCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_Axpy_Quant_OpEnv_Neon_FL(op),
                     "[ERROR] mf_QenN_Axpy_Quant_OpEnv_Neon_FL.");
  return Result::kOk;
}

Result QenN_AxpyCpuEnv::forwardU8(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_Axpy_Quant_OpEnv_Neon_U8(op),
                     "[ERROR] mf_QenN_Axpy_Quant_OpEnv_Neon_U8.");
  return Result::kOk;
}

}  // namespace zephyl::nn
