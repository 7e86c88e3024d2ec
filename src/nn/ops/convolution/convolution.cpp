#include "nn/ops/convolution/convolution.h"

#include <algorithm>

#include "nn/core/layer_class.h"

namespace zephyl::nn {
namespace {

Pads resolvePads(const QenN_ConvParam& param, const Dims& input) {
  if (param.pad_mode == PadMode::kValid) return {};
  if (param.pad_mode != PadMode::kSame) return param.pads();
  const PadPair rows = samePadding(input.h, param.kernel_h, param.stride_h, param.dilation_h);
  const PadPair columns = samePadding(input.w, param.kernel_w, param.stride_w, param.dilation_w);
  return {rows.before, columns.before, rows.after, columns.after};
}

}  // namespace

Result QenN_ConvLayer::inferShape(const LayerView& op) {
  const Dims& input = op.input().dims;
  const int32_t smallest = std::min({param.kernel_h, param.kernel_w, param.stride_h, param.stride_w,
                                     param.dilation_h, param.dilation_w, param.group});
  if (!isKnown(param.pad_mode) || smallest < 1) return Result::kBadArgument;
  if (input.c % param.group != 0 || param.num_output % param.group != 0)
    return Result::kBadArgument;

  const Pads pads = resolvePads(param, input);
  const int32_t spareRows =
      pads.top + input.h + pads.bottom - effectiveKernel(param.kernel_h, param.dilation_h);
  const int32_t spareColumns =
      pads.left + input.w + pads.right - effectiveKernel(param.kernel_w, param.dilation_w);
  if (spareRows < 0 || spareColumns < 0) return Result::kBadArgument;

  param.setPads(pads);
  op.output().dims.setNchw({input.n, param.num_output, spareRows / param.stride_h + 1,
                            spareColumns / param.stride_w + 1});
  return Result::kOk;
}

void QenN_ConvLayer_Init(QenN_Net& net, void* layer) {
  detail::constructLayer<QenN_ConvLayer>(net, layer);
}

Result QenN_ConvLayer_Reshape(QenN_Net& net, Ref<QenN_Layer> layer) {
  return detail::reshapeLayer<QenN_ConvLayer>(net, layer);
}

}  // namespace zephyl::nn
