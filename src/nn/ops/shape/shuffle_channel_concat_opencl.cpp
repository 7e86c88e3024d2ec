#include "nn/gpu/opencl/chain.h"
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
  return createOclChain(kernels, op.inputs.size(), op.output().dataType,
                        [](int /*step*/) { return kKernel; });
}

Result Env::prepare(const Op<Layer>& op) {
  if (op.layer.axis != Dims::kC) return Result::kBadArgument;
  // Each intermediate holds the inputs joined so far, in the output's pitches; one record serves
  // them all, as a step's arguments outlive it.
  return bindOclChain(
      op.net, kernels, op.inputs.size(), [&](int i) -> const QenN_Tensor& { return op.input(i); },
      {.whole = op.output(),
       .axis = Dims::kC,
       .intermediates = {std::span(&intermediate, 1), intermediateBlocks}},
      [&](OclStep& step, const OclChainLink& link) {
        return bind(step, *link.before, *link.next, *link.result, *this, op);
      });
}

}  // namespace zephyl::nn
