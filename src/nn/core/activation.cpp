/*
 * Applies relu, relu6 and prelu to float planes, one channel at a time. activateOutput picks a
 * layer's output and slopes, the fused entry turns the Activation into a ReluMode, and
 * mf_QenN_Relu_Neon_FL checks the arguments and runs one instantiation of activatePlane on each
 * channel. fusedSlopesReach answers separately whether a prelu's slopes are held; it and
 * activateOutput both count them with slopeCount, so they agree on how many are read.
 */
#include "nn/core/activation.h"

#include <algorithm>

namespace zephyl::nn {
namespace {

template <Activation Kind>
void activatePlane(const float* input, float* output, ptrdiff_t count, float slope) {
  // From here on only output is read, so one loop serves both the in-place and the separate case.
  if (input != output) std::copy_n(input, count, output);
  for (ptrdiff_t i = 0; i < count; ++i) {
    if constexpr (Kind == Activation::kPrelu) {
      // Selecting the factor, not the product, lets the loop vectorise.
      output[i] *= output[i] < 0.0F ? slope : 1.0F;
    } else {
      output[i] = activate(output[i], Kind);
    }
  }
}

}  // namespace

Result mf_QenN_Relu_Neon_FL(const float* input, float* output, int channels, ptrdiff_t planeSize,
                            ReluMode mode, const float* slopes, int slopeCount) {
  const bool sloped = mode == ReluMode::kLeaky || mode == ReluMode::kPrelu;
  if (input == nullptr || output == nullptr || (sloped && slopes == nullptr)) {
    return QENN_FAIL(Result::kBadArgument, "pfInpImgData: %p, pfOutImgData: %p, pfSlopeBuf: %p \n",
                     static_cast<const void*>(input), static_cast<void*>(output),
                     static_cast<const void*>(slopes));
  }
  // slopeCount answers 0 for a param that fits neither form, and with channels present that 0 is
  // refused here.
  if (sloped && slopeCount != 1 && slopeCount != channels) {
    return QENN_FAIL(Result::kBadArgument, "iSlopeNum: %d, iInpImgChnl: %d, iSlopeNum: %d \n",
                     slopeCount, channels, slopeCount);
  }

  // Leaky shares the prelu loop, with its slopes picked in the same way.
  auto* run = activatePlane<Activation::kRelu>;
  if (mode == ReluMode::kRelu6) run = activatePlane<Activation::kRelu6>;
  if (sloped) run = activatePlane<Activation::kPrelu>;
  for (int c = 0; c < channels; ++c) {
    // With 8 channels, a count of 1 gives slopes[0] to all planes, while a count of 8 gives plane
    // 3 slopes[3].
    const float slope = sloped ? slopes[slopeCount == 1 ? 0 : c] : 0.0F;
    run(input + c * planeSize, output + c * planeSize, planeSize, slope);
  }
  return Result::kOk;
}

Result mf_QenN_Neon_Relu_For_NonReluOp_FL(float* data, const float* slopes, int slopeCount,
                                          int channels, ptrdiff_t planeSize,
                                          Activation activation) {
  ReluMode mode{};
  switch (activation) {
    // Returns ahead of the pointer checks, so null data is accepted here.
    case Activation::kNone:
      return Result::kOk;
    case Activation::kRelu:
      mode = ReluMode::kRelu;
      break;
    case Activation::kRelu6:
      mode = ReluMode::kRelu6;
      break;
    case Activation::kPrelu:
      mode = ReluMode::kPrelu;
      break;
    default:
      return QENN_FAIL(Result::kBadArgument, "Error: Unsupported relu(%d).\n", toInt(activation));
  }
  QENN_TRY_OR_REPORT(
      mf_QenN_Relu_Neon_FL(data, data, channels, planeSize, mode, slopes, slopeCount),
      "Error: mf_QenN_Relu_Neon_FL(%d)\n", toInt(activation));
  return Result::kOk;
}

int slopeCount(const LayerView& op, int index, int channels) {
  const QenN_Tensor* param = op.params.find(index);
  const int64_t stored = param != nullptr ? param->dims.elements() : 0;
  // For 8 channels, 16 stored values count as 8, 1 as 1, and 4 as 0.
  if (stored >= channels) return channels;
  return stored == 1 ? 1 : 0;
}

Result fusedSlopesReach(const LayerView& op, Activation activation) {
  if (activation != Activation::kPrelu || op.outputs.empty() ||
      op.output().dataType != QenN_DataType::kFloat32) {
    return Result::kOk;
  }
  return slopesHeld<float>(op, op.params.size() - 1, op.output().dims.c)
             ? Result::kOk
             : QENN_FAIL(Result::kBadArgument, "[ERROR] The slopes of the activation are short.");
}

// The slope count follows from the param's dims alone, so fusedSlopesReach has to have passed for
// the present shape before a prelu runs here.
Result activateOutput(const LayerView& op, int batch, Activation activation) {
  const TensorView<float> output = viewOf<float>(op.output());
  const bool sloped = activation == Activation::kPrelu;
  const int last = op.params.size() - 1;
  return mf_QenN_Neon_Relu_For_NonReluOp_FL(output.batch(batch),
                                            sloped ? op.paramData<float>(last) : nullptr,
                                            sloped ? slopeCount(op, last, output.dims.c) : 0,
                                            output.dims.c, output.pitches.channel, activation);
}

}  // namespace zephyl::nn
