/*
 * Folds the inputs into the output through a chain of two-operand OpenCL kernels, where each link
 * but the last leaves its result in an intermediate for the next. The kernel of each link is
 * picked by the broadcast kind held in the env, not worked out from the sizes. Binding then checks
 * that the sizes suit that kind, and hands over tensors, pitches and activation.
 */
#include <utility>

#include "nn/gpu/opencl/chain.h"
#include "nn/ops/elementwise/eltwise.h"

namespace zephyl::nn {
namespace {

using Env = QenN_EltwiseOclEnv;

// Indexed by the value of Broadcast, so the order must follow that enum.
constexpr const char* kKernels[] = {"eltwise_matrix_matrix", "eltwise_matrix_vector",
                                    "eltwise_matrix_scalar"};

// One kernel's tensors. `a` has the size of `result`, and `b` is spread over it.
struct Stage {
  QenN_Tensor a;
  QenN_Tensor b;
  QenN_Tensor result;
  DeviceActivation activation;
  bool swapped = false;
};

// The kernel spreads channels, so an operand of lesser depth is shown to it as one of fewer
// channels.
void foldDepth(Stage& stage) {
  // With an output of c 8, d 4 and an operand of c 8, d 2, the kernel sees 32 and 16 channels: the
  // depth ratio of 2 has become a channel ratio.
  for (QenN_Tensor* tensor : {&stage.a, &stage.b, &stage.result}) {
    tensor->dims.c *= std::exchange(tensor->dims.d, 1);
  }
}

// Takes the stage by value, since folding rewrites its dims while the op's own tensors must keep
// theirs.
Result bind(OclStep& step, Env::Broadcast broadcast, Stage stage, const Op<Env::Layer>& op) {
  const Dims& dims = op.output().dims;
  if (stage.a.dims != dims || !Env::fits(broadcast, stage.b.dims, dims)) {
    return Result::kShapeMismatch;
  }
  if (broadcast == Env::Broadcast::kMatrix && stage.b.dims.d != dims.d) {
    // A folded channel would not find its slope.
    if (stage.activation.code == Activation::kPrelu) return Result::kUnsupported;
    foldDepth(stage);
  }

  // Taken after folding, so that the pitches and dims passed on describe the same shape.
  const DevicePitches a = devicePitches(stage.a);
  const DevicePitches b = devicePitches(stage.b);
  const DevicePitches result = devicePitches(stage.result);
  const QenN_Tensor* slopes = op.params.find(0);
  return OclArguments(step)
      .memory(stage.a, stage.b, stage.result)
      .slopes(slopes, stage.activation.code, dims.c)
      .scalar(stage.activation.limit)
      .words<16>({stage.a.dims.d, stage.a.dims.c, a.row, a.slice,  //
                  stage.b.dims.d, stage.b.dims.c, b.row, b.slice,  //
                  stage.result.dims.d, stage.result.dims.c, result.row, result.slice,
                  paramPitches(slopes).slice, toInt(stage.activation.code), stage.swapped ? 1 : 0,
                  toInt(op.layer.operation)})
      .over(stage.result);
}

}  // namespace

bool Env::fits(Broadcast broadcast, const Dims& operand, const Dims& output) {
  if (broadcast == Broadcast::kScalar) return operand.elements() == 1;
  // Rules out zero channels or depth before they divide below.
  if (operand.n != output.n || operand.c < 1 || operand.d < 1) return false;
  if (broadcast == Broadcast::kVector) {
    return isOnePixel(operand) && operand.d == 1 && output.c % operand.c == 0;
  }
  // Channels or depth may be fewer, but not both: for an output of c 8, d 4, operands of c 4, d 4
  // and of c 8, d 2 fit, while c 4, d 2 does not.
  return operand.h == output.h && operand.w == output.w &&
         (operand.d == output.d ? output.c % operand.c == 0
                                : operand.c == output.c && output.d % operand.d == 0);
}

Result Env::createKernels(const Op<Layer>& op) {
  // The kinds index kKernels below, so those in use must be in range first.
  for (int i = 0; i + 1 < op.inputs.size() && i < kMaxInputs - 1; ++i) {
    if (broadcasts[i] > Broadcast::kScalar) return Result::kBadArgument;
  }
  return createOclChain(kernels, op.inputs.size(), op.output().dataType,
                        [&](int step) { return kKernels[toInt(broadcasts[step])]; });
}

Result Env::prepare(const Op<Layer>& op) {
  if (op.inputs.size() < 2) return Result::kBadArgument;
  if (!op.layer.hasKnownOperation()) return Result::kUnsupported;
  const QenN_Tensor& output = op.output();
  return bindOclChain(
      op.net, kernels, op.inputs.size(), [&](int i) -> const QenN_Tensor& { return op.input(i); },
      {.whole = output, .intermediates = {intermediates, intermediateBlocks}},
      [&](OclStep& step, const OclChainLink& link) {
        // Nothing is swapped here: the first operand of an earlier link must already have the
        // output's size, or bind answers kShapeMismatch.
        if (!link.last) {
          return bind(step, broadcasts[link.step], {*link.before, *link.next, *link.result, {}},
                      op);
        }
        // The activation belongs to the whole result, so only the last kernel applies it.
        Stage stage{*link.before, *link.next, output, activation};
        // The full-sized operand has to be `a`. A 1 x 1 first input and a full second one trade
        // places, and the flag tells the kernel so.
        stage.swapped = stage.a.dims != output.dims;
        if (stage.swapped) std::swap(stage.a, stage.b);
        return bind(step, broadcasts[link.step], stage, op);
      });
}

}  // namespace zephyl::nn
