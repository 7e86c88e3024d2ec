/*
 * Works out a convolution's output shape and checks stored shapes and parameters against it.
 * inferShape resolves the pads, has outputOf size the result, then stores both; checkStoredWindow
 * later repeats outputOf with the stored pads and expects the same dims.
 */
#include "nn/ops/convolution/convolution.h"

#include <algorithm>

#include "imgcore/numeric.h"

#include "nn/core/filter_counts.h"
#include "nn/core/layer_class.h"
#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

// VALID gives no border and SAME derives one per axis from the input's size; other modes keep the
// pads already in the parameters.
Pads resolvePads(const QenN_ConvParam& param, const Dims& input) {
  if (param.pad_mode == PadMode::kValid) return {};
  if (param.pad_mode != PadMode::kSame) return param.pads();
  const PadPair rows = samePadding(input.h, param.kernel_h, param.stride_h, param.dilation_h);
  const PadPair columns = samePadding(input.w, param.kernel_w, param.stride_w, param.dilation_w);
  return {rows.before, columns.before, rows.after, columns.after};
}

}  // namespace

// Writes only to the caller's output, so a caller can try a shape before it commits to it.
Result QenN_ConvLayer::outputOf(const Dims& input, const Pads& pads, Dims& output) const {
  if (!isKnown(param.pad_mode) || param.group < 1) return Result::kBadArgument;
  const WindowAxis rows{param.kernel_h, param.stride_h, param.dilation_h, pads.top, pads.bottom};
  const WindowAxis columns{param.kernel_w, param.stride_w, param.dilation_w, pads.left, pads.right};
  // Negative pads have no meaning, and a window that fits nowhere computes nothing.
  if (!rows.sound() || !columns.sound()) return Result::kBadArgument;
  // The input with its border is a tensor of its own, which back ends copy: pads that a stride as
  // large would leave the output's size are refused as much as those that wrap its sides.
  if (!holdsDims(input.n, input.c, rows.before + input.h + rows.after,
                 columns.before + input.w + columns.after, input.d)) {
    return Result::kBadArgument;
  }
  return setCheckedNchw(output, input.n, param.num_output, rows.count(input.h),
                        columns.count(input.w));
}

Result QenN_ConvLayer::checkStoredWindow(const LayerView& op) const {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  const Dims& stored = op.output().dims;
  // Starting from the stored dims means that a field outputOf leaves alone can't cause a mismatch.
  Dims expected = stored;
  QENN_TRY(outputOf(op.input().dims, param.pads(), expected));
  return expected == stored ? Result::kOk : Result::kBadArgument;
}

// Each output channel has a kernel over inputs / group channels: 32 in, 64 out, 4 groups and a 3x3
// kernel make 64 * 8 * 9 = 4608. Channels that the group doesn't divide give -1, and the products
// saturate instead of wrapping to a small count.
int64_t QenN_ConvLayer::weightCount(const LayerView& op) const {
  const int32_t inputs = op.input().dims.c;
  const int32_t outputs = op.output().dims.c;
  if (param.group < 1 || inputs % param.group != 0 || outputs % param.group != 0) return -1;
  return saturatingProduct(saturatingProduct(outputs, inputs / param.group),
                           saturatingProduct(param.kernel_h, param.kernel_w));
}

Result QenN_ConvLayer::checkParams(const LayerView& op, ConvParamReads reads) const {
  return checkFilterParams(
      op, [&] { return weightCount(op); }, reads.bias, reads.slopes, PerChannel::kAtLeast,
      "[ERROR] The params of the convolution do not fit its shape.");
}

Result QenN_ConvLayer::inferShape(const LayerView& op) {
  const Dims& input = op.input().dims;
  // A stride of 0 would divide by zero in SAME's remainder.
  if (std::min({param.stride_h, param.stride_w, param.group}) < 1) return Result::kBadArgument;
  // The check above has ruled out a group of 0, so these remainders are defined.
  if (input.c % param.group != 0 || param.num_output % param.group != 0)
    return Result::kBadArgument;

  // An unknown mode gets empty pads here and is then refused by outputOf.
  const Pads pads = isKnown(param.pad_mode) ? resolvePads(param, input) : Pads{};
  Dims output = op.output().dims;
  QENN_TRY(outputOf(input, pads, output));
  // The layer is changed only once outputOf has succeeded, so a refused shape leaves the old pads
  // and output dims in place.
  param.setPads(pads);
  op.output().dims = output;
  return Result::kOk;
}

// convLayerClass installs this and QenN_ConvLayer_Reshape as the layer's construct and reshape
// hooks, so their signatures must fit those fields.
void QenN_ConvLayer_Init(QenN_Net& net, void* layer) {
  detail::constructLayer<QenN_ConvLayer>(net, layer);
}

Result QenN_ConvLayer_Reshape(QenN_Net& net, Ref<QenN_Layer> layer) {
  return detail::reshapeLayer<QenN_ConvLayer>(net, layer);
}

}  // namespace zephyl::nn
