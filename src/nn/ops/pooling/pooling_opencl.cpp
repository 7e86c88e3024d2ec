/*
 * Pools on OpenCL with a main kernel and, for windows that need a border, a padding kernel that
 * first writes a bordered copy of the input. createKernels has to come before prepare, which binds
 * arguments to the kernels it made. Windowed layers pass storedPadsServe in both, because the pads
 * and the size of the copy are stored, not recomputed. Global layers skip the padding and reduce
 * the input directly.
 */
#include "nn/ops/pooling/pooling_opencl.h"

#include <algorithm>

#include "nn/gpu/opencl/program_table.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {

std::string QenN_PoolingOclEnv::mainKernelName(const Layer& layer) const {
  // Any type but kMax reads as "ave" here; createKernels refuses unknown types before it asks for
  // a name.
  const std::string type = layer.pool_type == PoolType::kMax ? "max" : "ave";
  if (layer.global_pooling != 0) return "global_pooling_" + type;
  if (axis_w == 1) return "global_pooling_" + type + "_axis_w";

  const PoolWindow& window = layer.window;
  const std::string shape = oclNameField('k', {window.kernelH, window.kernelW}) +
                            oclNameField('s', {window.strideH, window.strideW});
  // A single cell is its own maximum and mean.
  return window.kernelH == 1 && window.kernelW == 1 ? "pooling" + shape : "pooling_" + type + shape;
}

Result QenN_PoolingOclEnv::createKernels(const PoolingOp& op) {
  const PoolType type = op.layer.pool_type;
  if (type != PoolType::kMax && type != PoolType::kAverage) return Result::kBadArgument;
  if (poolMaskIsRead(op)) return Result::kUnsupported;
  if (op.layer.global_pooling == 0) {  // the global kernels read the input itself
    // The stored pads and intermediate must serve the stored sizes before any kernel is made.
    if (!storedPadsServe(op)) return Result::kBadArgument;
    // Repeating the edge cannot change the maximum of a window that reaches the input, since the
    // repeated cell lies in that window too. A constant could exceed every real cell.
    const auto border = type == PoolType::kMax ? QenN_PadType::kReplicate : QenN_PadType::kConstant;
    QENN_TRY(pre_pad.create(oclPaddingKernel(border), op.output().dataType));
  }
  return main_kernel.create(mainKernelName(op.layer), op.output().dataType);
}

Result QenN_PoolingOclEnv::prepare(const PoolingOp& op) {
  return op.layer.global_pooling != 0 ? prepareGlobal(op) : prepareWindows(op);
}

bool QenN_PoolingOclEnv::storedPadsServe(const PoolingOp& op) const {
  const Dims& input = op.input().dims;
  if (axis_w == 1) return op.output().dims.w == 1 && op.output().dims.h == input.h;

  const Pads reach = poolWindowReach(op);
  const KernelPads& built = pool_args.built;
  // Left and top must match exactly, as they fix where the first window starts. Right and bottom
  // may be larger than needed: a reach of 1 fits a built pad of 2.
  if (reach.left != built.left || reach.top != built.top || reach.right > built.right ||
      reach.bottom > built.bottom) {
    return false;
  }
  // The counted pads are the part of the built border that an average's divisor takes in, so each
  // lies from 0 to the built pad on its side; the program adds them to the input's size in int.
  const KernelPads& counted = pool_args.counted;
  const auto countable = [](int32_t count, int32_t border) {
    return count >= 0 && count <= border;
  };
  if (!countable(counted.left, built.left) || !countable(counted.right, built.right) ||
      !countable(counted.top, built.top) || !countable(counted.bottom, built.bottom)) {
    return false;
  }
  if (pre_pad.enabled == 0) return (built.left | built.right | built.top | built.bottom) == 0;
  // Stored words: the sums are made in 64 bits.
  return int64_t{built.left} + input.w + built.right <= pre_pad.tensor.dims.w &&
         int64_t{built.top} + input.h + built.bottom <= pre_pad.tensor.dims.h;
}

Result QenN_PoolingOclEnv::prepareWindows(const PoolingOp& op) {
  if (!storedPadsServe(op)) return Result::kBadArgument;
  const QenN_Tensor& input = op.input();
  // The names bind by position, and both members have the same type, so reordering PoolArgs would
  // swap them without an error.
  const auto& [counted, built] = pool_args;
  if (pre_pad.enabled != 0) {
    // The batch follows the input, while height and width keep their planned values.
    pre_pad.tensor.dims.n = input.dims.n;
    pre_pad.attach(op.net);
    QENN_TRY(bindOclPadding(pre_pad.step, input, pre_pad.tensor, op.layer.pad_value, built.left,
                            built.top));
  }
  // The pitches below describe this tensor, but the size words remain those of the unpadded input.
  const QenN_Tensor& source = pre_pad.tensorOr(input);
  const DevicePitches from = devicePitches(source);
  const DevicePitches to = devicePitches(op.output());
  return OclArguments(main_kernel)
      .memory(source, op.output())
      .words<16>({input.dims.w, input.dims.h, from.row, from.slice, to.row, to.slice, counted.left,
                  counted.right, counted.top, counted.bottom, built.left, built.right, built.top,
                  built.bottom})
      .over(op.output());
}

Result QenN_PoolingOclEnv::prepareGlobal(const PoolingOp& op) {
  if (op.output().dims.h != 1 || op.output().dims.w != 1) return Result::kBadArgument;
  const Dims& dims = op.input().dims;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  OclArguments arguments(main_kernel);
  // The group is sized for rows rounded up to whole quads, with the product made in 64 bits. The
  // reciprocal below uses the real d * w * h cells, so the rounding does not enter the mean. The
  // work has one row per channel of each batch item: 3 channels and 2 items make 6.
  const int32_t group = arguments.reductionGroup(int64_t{dims.h} * alignUp(dims.w, kOclQuad));
  return arguments.memory(op.input(), op.output())
      .scalar(1.0F / static_cast<float>(dims.d * dims.w * dims.h))
      .words<8>({dims.w, dims.h, dims.d, dims.c, from.row, from.slice, to.row, to.slice})
      .over(OclWorkSize{.width = group, .height = dims.c * dims.n});
}

}  // namespace zephyl::nn
