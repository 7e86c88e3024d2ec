/*
 * Sets up 3-D pooling on OpenCL. createKernels picks the programs by pool type and window, and
 * prepare then binds tensors, sizes and work range to the main kernel, so it has to come second.
 * Only global layers with a single output position per channel get through prepare.
 */
#include "nn/ops/volume/pooling3d_opencl.h"

#include "nn/gpu/opencl/program_table.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {

std::string QenN_Pooling3DOclEnv::mainKernelName(const Layer& layer) {
  const std::string type = layer.pool_type == QenN_Pooling3DLayer::kMax ? "max" : "ave";
  if (layer.global_pooling != 0) return "global_pooling_" + type;
  const std::string strides = oclNameField('s', {layer.stride.d, layer.stride.h, layer.stride.w});
  // The maximum and the mean of a single value are that value, so the name carries no type.
  if (layer.kernel == Extent3{1, 1, 1}) return "pooling3d_k1x1x1" + strides;
  return "pooling3d_" + type + oclNameField('k', {layer.kernel.d, layer.kernel.h, layer.kernel.w}) +
         strides;
}

Result QenN_Pooling3DOclEnv::createKernels(const Pooling3DOp& op) {
  const uint32_t type = op.layer.pool_type;
  // Tested first because mainKernelName would call every type but the maximum "ave".
  if (type != QenN_Pooling3DLayer::kMax && type != QenN_Pooling3DLayer::kAverage) {
    return Result::kBadArgument;
  }
  const QenN_DataType dataType = op.output().dataType;
  QENN_TRY(pre_pad.create(
      type == QenN_Pooling3DLayer::kMax ? "padding3d_replicate" : "padding3d_constant", dataType));
  return main_kernel.create(mainKernelName(op.layer), dataType);
}

Result QenN_Pooling3DOclEnv::prepare(const Pooling3DOp& op) {
  // The global kernels write one value per channel: a layer whose pads give it more outputs
  // would have the rest left unwritten.
  const Dims& out = op.output().dims;
  if (op.layer.global_pooling == 0 || out.d != 1 || out.h != 1 || out.w != 1) {
    return Result::kBadArgument;
  }
  const Dims& dims = op.input().dims;
  const DevicePitches from = devicePitches(op.input());
  const DevicePitches to = devicePitches(op.output());
  OclArguments arguments(main_kernel);
  const int32_t group = arguments.reductionGroup(int64_t{dims.h} * alignUp(dims.w, kOclQuad));
  // The scalar is the mean's factor over the whole input volume: 2x4x4 gives 1/32. The range has
  // one row per channel of each batch item, so 8 channels and batch 2 make a height of 16.
  return arguments.memory(op.input(), op.output())
      .scalar(1.0F / static_cast<float>(dims.d * dims.w * dims.h))
      .words<8>({dims.w, dims.h, dims.d, dims.c, from.row, from.slice, to.row, to.slice})
      .over(OclWorkSize{.width = group, .height = dims.c * dims.n});
}

}  // namespace zephyl::nn
