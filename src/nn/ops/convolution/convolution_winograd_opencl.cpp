/*
 * Sets up the four kernels of a Winograd convolution and gives them their arguments. Creation
 * builds the programs and transforms the weights at once, since the later steps read the
 * transformed copy. Each prepare then pads the input, points the tile and product tensors at their
 * memory blocks and binds steps 1 to 3 in the order in which data passes through them. The
 * transformed weights belong to the OpEnv and are destroyed by uninit, while the tile and product
 * buffers are on loan from the memory context.
 */
#include "nn/ops/convolution/convolution_winograd_opencl.h"

#include <string>

#include "imgcore/numeric.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/opencl/runtime.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {
namespace {

enum Param : int { kWeights, kBias, kSlopes };

// A partly filled tile counts as a whole one: 10 output rows take 3 tiles of 4.
int32_t tilesAlong(int32_t extent) { return ceilDiv(extent, QenN_ConvWinogradOclEnv::kTile); }

}  // namespace

bool QenN_ConvWinogradOclEnv::suits(const QenN_ConvParam& param) {
  return param.kernel_h == 3 && param.kernel_w == 3 && param.stride_h == 1 && param.stride_w == 1 &&
         param.dilation_h == 1 && param.dilation_w == 1 && param.group == 1;
}

// The extra pads go to the bottom and right, so the tiles still start at the output's first row
// and column. For 10 output rows, alignUp gives 12 and the bottom pad grows by 2; a size that is
// already a multiple of 4 adds nothing.
Pads QenN_ConvWinogradOclEnv::tilingPads(const QenN_ConvParam& param, const Dims& output) {
  Pads pads = param.pads();
  pads.bottom += alignUp(output.h, kTile) - output.h;
  pads.right += alignUp(output.w, kTile) - output.w;
  return pads;
}

// A 10 x 7 output has 3 x 2 = 6 tiles, so its record is {n, 36, 6, channels}.
Dims QenN_ConvWinogradOclEnv::tileDims(const Dims& output, int channels) {
  return {output.n, kPoints, tilesAlong(output.h) * tilesAlong(output.w), channels};
}

Result QenN_ConvWinogradOclEnv::createKernels(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  // The layer must bring at least two params, as step 3 binds the bias without asking whether
  // there is one.
  if (!suits(param) || op.params.size() <= kBias) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Winograd serves 3x3 stride-1 layers only.");
  }
  QENN_TRY(op.layer.checkStoredWindow(op));
  QENN_TRY(checkParams(op));
  const QenN_DataType type = op.output().dataType;
  QENN_TRY(pre_pad.create(oclPaddingKernel(param.pad_type), type));
  for (size_t step = 0; step < step_kernel.size(); ++step) {
    QENN_TRY(step_kernel[step].create("winograd_4x4_3x3_step" + std::to_string(step), type));
  }
  return transformWeights(op);
}

// The bias is always read; the slopes, which stand in its place when the layer has none, for PReLU.
Result QenN_ConvWinogradOclEnv::checkParams(const Op<Layer>& op) const {
  // With no third param the slopes are looked for at the bias's index; -1 leaves them unchecked
  // for activations other than PReLU.
  const int slopes = op.params.size() > kSlopes ? kSlopes : kBias;
  return op.layer.checkParams(
      op, {.bias = kBias, .slopes = activation.code == Activation::kPrelu ? slopes : -1});
}

// Runs once: the params have been uploaded, in half precision for a half net, and the transform
// reads them as they now are. What it writes is float.
Result QenN_ConvWinogradOclEnv::transformWeights(const Op<Layer>& op) {
  const int32_t inputs = op.input().dims.c;
  const int32_t outputs = op.output().dims.c;
  weight_tensor = {};
  weight_tensor.dataType = kWideType;
  weight_tensor.layout = op.input().layout;
  weight_tensor.dims = {1, kPoints, outputs, inputs};
  weight_tensor.alignment = {alignUp(inputs, kOclQuad), alignUp(outputs, kOclQuad), kPoints, 1, 1};
  weight_tensor.data =
      OclCreateData3D(kWideType, {inputs, outputs, kPoints}, {kOclQuad, kOclQuad, kOclQuad});
  if (weight_tensor.data.get() == nullptr) return Result::kNoMemory;

  const QenN_Tensor& weights = op.params[kWeights];
  const DevicePitches to = devicePitches(weight_tensor);
  OclStep& step = step_kernel[0];
  QENN_TRY(OclArguments(step)
               .memory(weights, weight_tensor)
               .words<8>({inputs, rowPitchOf(weights), slicePitchOf(weights), to.row, to.slice})
               .over({inputs, outputs, 1, 1, 1}));
  // The wait makes sure that the transform has ended before its kernel is destroyed and the
  // weights are used. The kernel goes whether or not the run succeeded, as this step is not run
  // again.
  const bool ran = OclKernelEnqueue(&step.slot) == 0 && OclFinish() == 0;
  OclKernelDestroy(&step.slot);
  return ran ? Result::kOk : Result::kRunFailed;
}

Result QenN_ConvWinogradOclEnv::prepare(const Op<Layer>& op) {
  const QenN_ConvParam& param = op.layer.param;
  const Dims& out = op.output().dims;
  QENN_TRY(checkParams(op));
  // The padding stage comes first because the source tensor, its pitches and its size below are
  // those of the padded copy when there is one.
  QENN_TRY(pre_pad.preparePadding(op.net, op.input(), tilingPads(param, out), param.pad_value));
  const QenN_Tensor& source = pre_pad.tensorOr(op.input());
  const DevicePitches from = devicePitches(source);
  const int32_t tilesPerRow = tilesAlong(out.w);

  tile_tensor.dims = tileDims(out, source.dims.c);
  // The buffers are looked up again by block index on each prepare, so no pointer from an earlier
  // plan is kept.
  tile_tensor.data = QenN_OclMemCtx_GetBuffer(op.net, tile_block);
  product_tensor.dims = tileDims(out, out.c);
  product_tensor.data = QenN_OclMemCtx_GetBuffer(op.net, product_block);
  const DevicePitches tiles = devicePitches(tile_tensor);
  const DevicePitches products = devicePitches(product_tensor);
  const DevicePitches weights = devicePitches(weight_tensor);

  QENN_TRY(OclArguments(step_kernel[1])
               .memory(source, tile_tensor)
               .words<8>({source.dims.c, from.row, from.slice, tiles.row, tiles.slice,
                          source.dims.w, source.dims.h, tilesPerRow})
               .over({out.w, out.h, 1, source.dims.c, out.n}));
  QENN_TRY(OclArguments(step_kernel[2])
               .memory(tile_tensor, product_tensor, weight_tensor)
               .words<8>({tiles.row, tiles.slice, products.row, products.slice, weights.row,
                          weights.slice, ceilDiv(source.dims.c, kOclQuad), tile_tensor.dims.h})
               .over({tile_tensor.dims.h, ceilDiv(out.c, kOclQuad), 1, kPoints, out.n}));

  const QenN_Tensor& bias = op.params[kBias];
  // PReLU needs slopes of its own. For the other activations the bias fills the fourth memory
  // argument, which has to be bound to something.
  if (activation.code == Activation::kPrelu && op.params.size() <= kSlopes) {
    return Result::kBadArgument;
  }
  const QenN_Tensor& slopes = op.params[op.params.size() > kSlopes ? kSlopes : kBias];
  const DevicePitches to = devicePitches(op.output());
  return OclArguments(step_kernel[3])
      .memory(product_tensor, op.output(), bias, slopes)
      .scalar(activation.limit)
      .words<8>({products.row, products.slice, out.c, to.row, to.slice, slicePitchOf(bias),
                 slicePitchOf(slopes), toInt(activation.code)})
      .over(op.output());
}

// The weight data is destroyed before the tensor is reset, as the reset drops the pointer to it.
// The other tensors just forget theirs.
void QenN_ConvWinogradOclEnv::uninit(const Op<Layer>& /*op*/) {
  OclKernelDestroy(&step_kernel[0].slot);
  OclDestroyData(weight_tensor.dataAs<OclData>());
  weight_tensor = {};
  pre_pad.tensor.data = nullptr;
  tile_tensor.data = nullptr;
  product_tensor.data = nullptr;
}

}  // namespace zephyl::nn
