/*
 * Chooses a kernel from the mode and reduction type, then binds its arguments. Kernel creation
 * must come first: it refuses unknown modes and modes that disagree with the layer's axes, and the
 * argument step relies on that by treating whatever is not the channel mode as planes.
 */
#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/ops/norm/reduction.h"

namespace zephyl::nn {
namespace {

const char* kernelFor(uint32_t mode, ReductionType type) {
  // Sum and mean share a kernel and differ only in the scale passed to it. A null name marks an
  // unsupported pair, such as the minimum over planes.
  const bool mean = type == ReductionType::kMean || type == ReductionType::kSum;
  if (mode == QenN_ReductionOclEnv::kOverPlane) {
    if (mean) return "global_pooling_ave";
    return type == ReductionType::kMax ? "global_pooling_max" : nullptr;
  }
  if (mode != QenN_ReductionOclEnv::kOverChannels) return nullptr;
  if (mean) return "reduce_mean_axis_c";
  if (type == ReductionType::kMax) return "reduce_max_axis_c";
  return type == ReductionType::kMin ? "reduce_min_axis_c" : nullptr;
}

}  // namespace

Result QenN_ReductionOclEnv::createKernels(const Op<Layer>& op) {
  const char* name = kernelFor(mode, op.layer.type);
  if (name == nullptr) return Result::kBadArgument;
  // The kernels fold the channels or whole planes; rows or columns alone, or a mode that names
  // other axes than the layer, would be reduced over the wrong axes.
  if (mode == kOverPlane ? !op.layer.overPlane() : !op.layer.overChannels()) {
    return Result::kUnsupported;
  }
  return kernel.create(name, op.output().dataType);
}

Result QenN_ReductionOclEnv::prepare(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  if (op.layer.type == ReductionType::kSum) {
    scale = 1.0F;
  } else if (op.layer.type == ReductionType::kMean) {
    // The count is the number of values folded into one output: 8 channels give a scale of 0.125,
    // a flat 4 x 5 plane gives 0.05.
    const int64_t count = mode == kOverChannels ? in.c : int64_t{in.h} * in.w * in.d;
    scale = 1.0F / static_cast<float>(count);
  }
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  OclArguments arguments(kernel);
  arguments.memory(op.input(), op.output())
      .scalar(scale)
      .words<8>({in.w, in.h, in.d, in.c, from.row, from.slice, to.row, to.slice});
  if (mode == kOverChannels) return arguments.over(op.output());
  // Over planes the range is one group per input plane, n * c of them, with the group sized from
  // the row width rounded up to whole quads.
  const int32_t group = arguments.reductionGroup(int64_t{alignUp(in.w, kOclQuad)} * in.h);
  return arguments.over({group, in.n * in.c, 1, 1, 1});
}

// Restores the default, so a scale computed for a mean does not outlast this use.
void QenN_ReductionOclEnv::uninit(const Op<Layer>& /*op*/) { scale = 1.0F; }

}  // namespace zephyl::nn
