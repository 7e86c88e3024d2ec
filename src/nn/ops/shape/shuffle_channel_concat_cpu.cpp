#include "nn/core/cpu_env.h"
#include "nn/core/requantizer.h"
#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/shuffle_channel_concat.h"

namespace zephyl::nn {

Result QenN_ShuffleChannelConcatLayer::inferShape(const LayerView& op) const {
  if (axis < 0 || axis > Dims::kW) return Result::kBadArgument;
  Dims& out = op.output().dims;
  out.setNchw(op.input().dims);
  for (int i = 1; i < op.inputs.size(); ++i) out[axis] += op.input(i).dims[axis];
  return Result::kOk;
}

namespace {

constexpr char kForward[] = "mf_QenN_ShuffleChannelConcat_Quant_OpEnv_Neon_FL";
constexpr char kWorker[] = "mf_QenN_ShuffleChannelConcat_Neon_FL";

// Checks what both forms need, then places input k at every second output channel from k on,
// through `place(input, k, spread)`. Every batch item is joined.
template <class T, class Place>
Result join(const Op<QenN_ShuffleChannelConcatLayer>& op, Place place) {
  const auto fail = [](Result result) {
    QENN_ERROR_AS(kForward, "[ERROR] %s", kForward);
    return result;
  };
  const int axis = op.layer.axis;
  if (axis < 0 || axis >= 3) {
    QENN_ERROR_AS(kForward, "Error: invalid concat_axis");
    return Result::kUnsupported;
  }
  if (axis != Dims::kC) {
    QENN_ERROR_AS(kWorker, "[ERROR] Unsupported Axis (%d) in ShuffleChannelConcat.\n", axis);
    return fail(Result::kUnsupported);
  }
  if (op.inputs.size() != 2) {
    QENN_ERROR_AS(kWorker, "[ERROR] Unsupported input number (%d) in ShuffleChannelConcat.\n",
                  op.inputs.size());
    return fail(Result::kUnsupported);
  }
  const TensorView<T> output = viewOf<T>(op.output());
  if (output.dims.n < 1) return Result::kOk;
  const Dims& first = op.input(0).dims;
  const Dims& second = op.input(1).dims;
  // The channels interleave only when input 0 has as many as input 1, or one more; both inputs
  // and the output must hold the same batch and plane size, or the copies leave the tensors.
  const bool fits = first.h == second.h && first.w == second.w && first.n == second.n &&
                    first.d == second.d && (first.c == second.c || first.c == second.c + 1) &&
                    output.dims.n == first.n && output.dims.c == first.c + second.c &&
                    output.dims.h == first.h && output.dims.w == first.w &&
                    output.dims.d == first.d;
  if (!fits) {
    QENN_ERROR_AS(kWorker, "[ERROR] %s", kWorker);
    return fail(Result::kBadArgument);
  }
  for (int k = 0; k < 2; ++k) {
    TensorView<T> spread = output.part(Dims::kC, k, op.input(k).dims.c);
    spread.pitches.channel *= 2;
    place(op.input(k), k, spread);
  }
  return Result::kOk;
}

}  // namespace

Result QenN_ShuffleChannelConcatCpuEnv::forwardFloat(const Op<Layer>& op) {
  return join<float>(op, [](const QenN_Tensor& input, int /*k*/, const TensorView<float>& to) {
    copyElements(viewOf<const float>(input), to);
  });
}

Result QenN_ShuffleChannelConcatCpuEnv::forwardU8(const Op<Layer>& op) {
  const Requantizer finish{1, op.layer.shift, op.output().zeroPoint};
  return join<uint8_t>(op, [&](const QenN_Tensor& input, int k, const TensorView<uint8_t>& to) {
    const int64_t multiplier = op.layer.multipliers[static_cast<size_t>(k)];
    const int32_t zero = input.zeroPoint;
    convertElements(viewOf<const uint8_t>(input), to,
                    [&](uint8_t q) { return finish.finish((int64_t{q} - zero) * multiplier); });
  });
}

}  // namespace zephyl::nn
