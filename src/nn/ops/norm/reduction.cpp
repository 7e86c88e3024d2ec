/*
 * Derives the output shape of a reduction from its axis flags and offers a separate layout check.
 * Flags must match one listed pattern exactly, and any other combination is refused before the
 * output's dimensions are touched.
 */
#include "nn/ops/norm/reduction.h"

#include <cstdio>

namespace zephyl::nn {

Result QenN_ReductionLayer::inferShape(const LayerView& op) const {
  using Axes = std::array<uint32_t, 5>;
  const Dims& in = op.input().dims;
  const bool deep = in.d != 1;
  Dims out = in;
  // The channel pattern holds at any depth. The others depend on it: {0, 0, 0, 1, 0} folds W of a
  // flat input but H of a deep one.
  if (axes == Axes{0, 1, 0, 0, 0}) {
    out.c = 1;
  } else if (axes == Axes{0, 0, 1, 1, 0} && !deep) {
    out.h = out.w = 1;
  } else if (axes == Axes{0, 0, 0, 1, 0} && !deep) {
    out.w = 1;
  } else if (axes == Axes{0, 0, 1, 0, 0} && !deep) {
    out.h = 1;
  } else if (axes == Axes{0, 0, 0, 1, 1} && deep) {
    out.h = out.w = 1;
  } else if (axes == Axes{0, 0, 0, 0, 1} && deep) {
    out.w = 1;
  } else if (axes == Axes{0, 0, 0, 1, 0} && deep) {
    out.h = 1;
  } else {
    return Result::kBadArgument;
  }
  op.output().dims = out;
  return Result::kOk;
}

Result mf_QenN_Reduction_CheckLayout(QenN_Net& net, Ref<QenN_OpEnv> /*env*/,
                                     Ref<QenN_Layer> layer) {
  const LayerView op(net, net[layer]);
  if (op.input().layout != Layout::kNchw) {
    std::printf("Unsupported data layout in Reduction Op!\n");
    return Result::kUnsupported;
  }
  op.output().layout = Layout::kNchw;
  return Result::kOk;
}

}  // namespace zephyl::nn
