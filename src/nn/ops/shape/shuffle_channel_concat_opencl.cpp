#include "nn/gpu/opencl/memory_context.h"
#include "nn/ops/shape/shuffle_channel_concat.h"

namespace zephyl::nn {
namespace {

using Env = QenN_ShuffleChannelConcatOclEnv;

// One step: `first` and `second` into `result`, which has their batch, depth and plane size and
// their channels together. The channels interleave only when `first` has as many as `second`, or
// one more.
Result bind(OclStep& step, const QenN_Tensor& first, const QenN_Tensor& second,
            const QenN_Tensor& result, const Env& env, const Op<Env::Layer>& op) {
  const Dims& a = first.dims;
  const Dims& b = second.dims;
  const Dims& out = result.dims;
  const bool fits = a.n == b.n && a.d == b.d && a.h == b.h && a.w == b.w &&
                    (a.c == b.c || a.c == b.c + 1) && out.n == a.n && out.d == a.d &&
                    out.h == a.h && out.w == a.w && out.c == a.c + b.c;
  if (!fits) return Result::kBadArgument;

  const QenN_Tensor* param = op.params.find(0);
  const DevicePitches from = devicePitches(first);
  const DevicePitches with = devicePitches(second);
  const DevicePitches to = devicePitches(result);
  return OclArguments(step)
      .memory(first, second, result)
      .vector(param, 0)
      .scalar(env.scalarWord)
      .words<8>({from.row, from.slice, with.row, with.slice, to.row, to.slice,
                 paramPitches(param).slice, static_cast<int32_t>(env.blockWord)})
      .words<4>({a.c, b.c, a.d})
      .over(result);
}

}  // namespace

Result Env::createKernels(const Op<Layer>& op) {
  // Seven kernels and six intermediates are all the room there is.
  if (op.inputs.size() > kMaxInputs) return Result::kBadArgument;
  for (int i = 0; i + 1 < op.inputs.size(); ++i) {
    QENN_TRY(kernels[i].create(kKernel, op.output().dataType));
  }
  return Result::kOk;
}

Result Env::prepare(const Op<Layer>& op) {
  const int last = op.inputs.size() - 2;
  if (last < 0 || last >= kMaxInputs - 1 || op.layer.axis != Dims::kC) {
    return Result::kBadArgument;
  }
  const QenN_Tensor& output = op.output();
  // What the steps so far made; a copy, since the record is reused for the next step's result.
  QenN_Tensor soFar = op.input();
  int32_t channels = op.input().dims.c;
  for (int i = 0; i < last; ++i) {
    channels += op.input(i + 1).dims.c;
    intermediate = output;
    intermediate.dims.c = channels;
    // The block is the output's size and the intermediate keeps the output's pitches.
    intermediate.data = QenN_OclMemCtx_GetBuffer(op.net, intermediateBlocks[i]);
    if (intermediate.data == nullptr) return Result::kBadArgument;
    QENN_TRY(bind(kernels[i], soFar, op.input(i + 1), intermediate, *this, op));
    soFar = intermediate;
  }
  return bind(kernels[last], soFar, op.inputs.back(), output, *this, op);
}

}  // namespace zephyl::nn
