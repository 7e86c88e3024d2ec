/*
 * Computes x * scale + bias on the CPU, for float tensors and for 8-bit ones. The float path goes
 * batch by batch: one batch is scaled into the output, then the fused activation runs for that
 * batch. The 8-bit path first turns the stored scale into one 64-bit factor for each channel, then
 * multiplies, rounds, shifts, adds the bias and clamps every byte. The loops index the params
 * without looking at their lengths, so reach has to succeed before either forward is run.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "nn/core/requantizer.h"

#include "nn/ops/elementwise/scale.h"

namespace zephyl::nn {
namespace {

using Layer = QenN_ScaleLayer;

// Scales batch n. Each plane is found through its own pitches but then walked as one run of h * w
// values, so the rows inside a float plane must lie back to back.
Result mf_QenN_Neon_Scale_Run_FL(const Op<Layer>& op, int n) {
  const TensorView<const float> input = viewOf<const float>(op.input());
  const TensorView<float> output = viewOf<float>(op.output());
  const Dims& dims = output.dims;
  if (op.params.size() <= Layer::kBias) return Result::kBadArgument;
  // The input is read with the output's dims.
  if (input.dims != dims) return Result::kBadArgument;

  // The scale's layout alone picks the form; the bias is then read in the same form, whatever its
  // own layout says.
  const Layout layout = op.params[Layer::kScale].layout;
  if (layout != Layout::kVector && layout != Layout::kNchw) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Unsupport dataLayout in Scale FL NEON.");
  }
  const bool perElement = layout == Layout::kNchw;

  const float* scales = op.paramData<float>(Layer::kScale);
  const float* biases = op.paramData<float>(Layer::kBias);
  const ptrdiff_t count = ptrdiff_t{dims.h} * dims.w;
  for (int c = 0; c < dims.c; ++c) {
    for (int d = 0; d < dims.d; ++d) {
      const float* in = input.row(n, c, d, 0);
      float* out = output.row(n, c, d, 0);
      if (perElement) {
        // Index of the plane's first value in a param stored without padding. With c = 3, d = 1, h
        // = 2, w = 4, the plane n = 1, c = 2 starts at ((1 * 3 + 2) * 1 + 0) * 8 = 40. Widening n
        // first keeps the product out of 32-bit arithmetic.
        const ptrdiff_t start = ((ptrdiff_t{n} * dims.c + c) * dims.d + d) * count;
        for (ptrdiff_t i = 0; i < count; ++i) {
          // An element is read before its own slot is written, which the layer's in-place use
          // depends on.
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

// A failing batch ends the loop, so the batches after it stay unwritten.
Result mf_QenN_Scale_Float_OpEnv_Neon_KnlSlide(const Op<Layer>& op) {
  for (int n = 0; n < op.output().dims.n; ++n) {
    QENN_TRY(mf_QenN_Neon_Scale_Run_FL(op, n));
    QENN_TRY_OR_REPORT(activateOutput(op, n, op.layer.activation),
                       "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in scale.");
  }
  return Result::kOk;
}

// The factor of channel c in Q-shift, by the type of the scale.
Result channelFactors(const Op<Layer>& op, std::vector<int64_t>& factors) {
  const QenN_Tensor& scale = op.params[Layer::kScale];
  const int channels = op.output().dims.c;
  const bool wide = scale.dataType == QenN_DataType::kInt32;
  factors.resize(static_cast<size_t>(channels));
  if (wide) {
    const int32_t* values = op.paramData<int32_t>(Layer::kScale);
    // 32-bit scales are finished factors: neither the zero point nor the layer's multiplier is
    // applied to them.
    std::copy_n(values, channels, factors.begin());
  } else if (scale.dataType == QenN_DataType::kUint8) {
    const uint8_t* values = op.paramData<uint8_t>(Layer::kScale);
    for (int c = 0; c < channels; ++c) {
      // A stored 130 with zero point 128 and multiplier 1000 gives 2 * 1000 = 2000.
      factors[c] = (int64_t{values[c]} - scale.zeroPoint) * op.layer.multiplier;
    }
  } else {
    // Any other type would leave the output unwritten.
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Data Type (%d).\n",
                     toInt(scale.dataType));
  }
  return Result::kOk;
}

Result mf_QenN_Scale_U8(const Op<Layer>& op) {
  if (op.params.size() <= Layer::kBias ||
      op.params[Layer::kBias].dataType != QenN_DataType::kInt32) {
    return Result::kBadArgument;
  }
  const TensorView<const uint8_t> input = viewOf<const uint8_t>(op.input());
  const TensorView<uint8_t> output = viewOf<uint8_t>(op.output());
  if (input.dims != output.dims) return Result::kBadArgument;
  std::vector<int64_t> factors;
  QENN_TRY(channelFactors(op, factors));
  const int32_t* biases = op.paramData<int32_t>(Layer::kBias);
  const int shift = op.layer.shift;
  forEachRow(output.dims, [&](int n, int c, int d, int y) {
    const uint8_t* from = input.row(n, c, d, y);
    uint8_t* to = output.row(n, c, d, y);
    const int64_t factor = factors[static_cast<size_t>(c)];
    // Every element of the row, the last few of a row that is no multiple of eight included.
    for (int x = 0; x < output.dims.w; ++x) {
      // The bias joins after the shift, so it counts in output steps. With x = 10, factor 300,
      // shift 4 and bias -200: (3000 + 8) >> 4 = 188, then -12, which the clamp turns into 0; a
      // plain narrowing would have wrapped it to 244.
      const int64_t value = roundingShift(from[x] * factor, shift) + biases[c];
      to[x] = static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
    }
  });
  return Result::kOk;
}

}  // namespace

// A float scale and bias are read for every channel, or every element of a dense NCHW scale; 8-bit
// ones for every channel, the scale as 32-bit words or bytes by its type, the bias as 32-bit words.
// A list without both is the forward's to refuse.
Result QenN_ScaleCpuEnv::reach(const Op<Layer>& op) {
  QENN_TRY(fusedSlopesReach(op, op.layer.activation));
  if (op.params.size() <= Layer::kBias) return Result::kOk;
  const Dims& dims = op.output().dims;
  bool held = false;
  if (op.output().dataType == QenN_DataType::kUint8) {
    // Any type but int32 is measured as bytes here; channelFactors later refuses those that are
    // not.
    const bool wide = op.params[Layer::kScale].dataType == QenN_DataType::kInt32;
    held = (wide ? op.paramHolds<int32_t>(Layer::kScale, dims.c)
                 : op.paramHolds<uint8_t>(Layer::kScale, dims.c)) &&
           op.paramHolds<int32_t>(Layer::kBias, dims.c);
  } else {
    const bool perElement = op.params[Layer::kScale].layout == Layout::kNchw;
    const int64_t count = perElement ? dims.elements() : dims.c;
    held = op.paramHolds<float>(Layer::kScale, count) && op.paramHolds<float>(Layer::kBias, count);
  }
  return held ? Result::kOk
              : QENN_FAIL(Result::kBadArgument, "[ERROR] The scale and bias of Scale are short.");
}

Result QenN_ScaleCpuEnv::forwardU8(const Op<Layer>& op) { return mf_QenN_Scale_U8(op); }

Result QenN_ScaleCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_Scale_Float_OpEnv_Neon_KnlSlide(op),
                     "[ERROR] mf_QenN_Scale_Float_OpEnv_Neon_KnlSlide.");
  return Result::kOk;
}

}  // namespace zephyl::nn
