/*
 * Runs a convolution whose weights arrive as a tensor at run time, by chaining up to three OpenCL
 * steps: pad the input, reorder the weights, convolve. createKernels builds the programs and one
 * device object for the reordered weights; prepare then binds the arguments for the present shape,
 * and uninit destroys that object. The weight object links the last two steps, since the reorder
 * step writes it and the convolution reads it. Its size is fixed at creation, so prepare refuses
 * shapes that would need another one.
 */
#include "nn/ops/convolution/convolution_input_weights_opencl.h"

#include "nn/gpu/opencl/padding_stage.h"
#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/ops/convolution/convolution_opencl.h"

namespace zephyl::nn {
namespace {

enum Param : int { kBias, kSlopes };

bool isPointwise(const QenN_ConvParam& param) { return param.kernel_h == 1 && param.kernel_w == 1; }

// The weights input must be [output][input of the group][row][column].
bool weightsFit(const Op<QenN_ConvLayer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  // With a single input the index falls back to 0, which keeps the access in range; that input's
  // dims must then pass the same comparison.
  const Dims& weights = op.input(op.inputs.size() > 1 ? 1 : 0).dims;
  // The group is tested first so that the remainders never divide by zero. For 32 inputs, 64
  // outputs, 2 groups and a 3 x 3 kernel the weights must be {64, 16, 3, 3, 1}.
  return param.group >= 1 && op.input().dims.c % param.group == 0 &&
         op.output().dims.c % param.group == 0 &&
         weights == Dims{op.output().dims.c, op.input().dims.c / param.group, param.kernel_h,
                         param.kernel_w, 1};
}

// The reorder program writes, and the convolution program reads, the weights of the present
// shape in the output's type: a stored weight record of other dims or type would put them past
// the object that init makes from it.
bool weightRecordHolds(const Op<QenN_ConvLayer>& op, const QenN_Tensor& weights) {
  return weights.dataType == op.output().dataType &&
         weights.dims == QenN_ConvInputWeightOclEnv::weightDims(op.layer.param, op.input().dims.c);
}

}  // namespace

// The bias is always read; the slopes, which stand in its place when the layer has none, for PReLU.
Result QenN_ConvInputWeightOclEnv::checkParams(const Op<Layer>& op) const {
  // With one param, the bias index stands in for the slopes, so no index past the end of the
  // params is passed on.
  const int slopes = op.params.size() > kSlopes ? kSlopes : kBias;
  return op.layer.checkParams(
      op, {.bias = kBias, .slopes = activation.code == Activation::kPrelu ? slopes : -1});
}

Dims QenN_ConvInputWeightOclEnv::weightDims(const QenN_ConvParam& param, int inputChannels) {
  // The lower bound of 1 keeps a group of zero from dividing by zero, as this function does not
  // test the group itself.
  const int32_t perGroup = inputChannels / std::max(param.group, 1);
  // For 32 inputs, 64 outputs and one group, a 1 x 1 kernel gives {32, 64, 1, 1}, but a 3 x 3
  // kernel gives {64, 32, 3, 3}.
  if (isPointwise(param)) return {perGroup, param.num_output, 1, 1};
  return {param.num_output, perGroup, param.kernel_h, param.kernel_w};
}

// The checks come before any program or object is made. The weight object is created last, so an
// earlier failure leaves none behind.
Result QenN_ConvInputWeightOclEnv::createKernels(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(op.layer.checkStoredWindow(op));
  QENN_TRY(checkParams(op));
  if (!weightRecordHolds(op, weight_tensor)) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The weight record does not fit the layer.");
  }
  if (pre_pad != 0) QENN_TRY(pad_kernel.create(oclPaddingKernel(param.pad_type), type));
  QENN_TRY(reorder_kernel.create(kReorderKernel, type));
  QENN_TRY(main_kernel.create(convProgramName(param, dw_direct != 0), type));

  const Dims& dims = weight_tensor.dims;
  // The extents are taps, then c, then n: {64, 32, 3, 3} becomes {9, 32, 64}, and the transposed
  // {32, 64, 1, 1} becomes {1, 64, 32}.
  weight_tensor.data = OclCreateDataByLayout(Layout::kWeights, weight_tensor.dataType,
                                             {dims.h * dims.w, dims.c, dims.n});
  return weight_tensor.data ? Result::kOk : Result::kNoMemory;
}

// Repeats the checks of createKernels because the input shape can have changed since, while the
// weight object has not.
Result QenN_ConvInputWeightOclEnv::prepare(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  if (!weightsFit(op) || !weightRecordHolds(op, weight_tensor) || op.params.empty()) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The weights input does not fit the layer.");
  }
  QENN_TRY(checkParams(op));
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& weights = op.input(op.inputs.size() > 1 ? 1 : 0);

  // A depthwise program that pads by itself sees the input as it is.
  OclPaddingStage padding{};
  // The stage is a local built from the stored fields. Only its tensor is copied back, and the
  // padding arguments are bound to that stored copy.
  padding.enabled = pre_pad;
  padding.tensor = pad_tensor;
  padding.block = pad_block;
  if (pre_pad != 0) {
    QENN_TRY(padding.surround(input, param.pads()));
    padding.attach(op.net);
    pad_tensor = padding.tensor;
    QENN_TRY(bindOclPadding(pad_kernel, input, pad_tensor, param.pad_value, param.pad_left,
                            param.pad_top));
  }

  const DevicePitches from = devicePitches(weights);
  const int32_t perGroup = input.dims.c / param.group;
  const int32_t outputs = op.output().dims.c;
  // A 1 x 1 kernel is reordered with one work item per kOclQuad outputs and input of the group;
  // other kernels use one work item per single input and output.
  QENN_TRY(OclArguments(reorder_kernel)
               .memory(weights, weight_tensor)
               .words<8>({weights.dims.w, weights.dims.h, perGroup, outputs, from.row, from.slice,
                          rowPitchOf(weight_tensor), slicePitchOf(weight_tensor)})
               .over(isPointwise(param) ? OclWorkSize{ceilDiv(outputs, kOclQuad), perGroup, 1, 1, 1}
                                        : OclWorkSize{perGroup, outputs, 1, 1, 1}));

  const QenN_Tensor& source = pre_pad != 0 ? pad_tensor : input;
  const QenN_Tensor& bias = op.params[kBias];
  // The program has a slopes argument whatever the activation. Without slopes the bias fills the
  // place, which is allowed only if the activation is not PReLU; the next check enforces that.
  const QenN_Tensor& slopes = op.params[op.params.size() > kSlopes ? kSlopes : kBias];
  if (activation.code == Activation::kPrelu && op.params.size() <= kSlopes) {
    return Result::kBadArgument;
  }
  const DevicePitches in = devicePitches(source);
  const DevicePitches out = devicePitches(op.output());
  const Dims& s = source.dims;
  const Dims& r = op.output().dims;
  return OclArguments(main_kernel)
      .memory(source, op.output(), weight_tensor, bias, slopes)
      .scalar(activation.limit)
      .words<16>({s.w, s.h, s.c, in.row, in.slice, r.w, r.h, r.c, out.row, out.slice,
                  rowPitchOf(weight_tensor), slicePitchOf(weight_tensor), slicePitchOf(bias),
                  slicePitchOf(slopes), param.group, toInt(activation.code)})
      .over(op.output());
}

// The padded tensor's block belongs to the memory context, so its pointer is just dropped. The
// weight object is this struct's own and is destroyed; clearing the pointer keeps a stale one from
// being used.
void QenN_ConvInputWeightOclEnv::uninit(const Op<Layer>& /*op*/) {
  pad_tensor.data = nullptr;
  OclDestroyData(weight_tensor.dataAs<OclData>());
  weight_tensor.data = nullptr;
}

}  // namespace zephyl::nn
