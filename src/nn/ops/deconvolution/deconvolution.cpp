#include "nn/ops/deconvolution/deconvolution.h"

#include <algorithm>

#include "imgcore/numeric.h"

#include "nn/core/filter_counts.h"
#include "nn/core/window.h"

namespace zephyl::nn {

int64_t QenN_DeconvLayer::weightCount(const LayerView& op) const {
  const int64_t perGroup = op.input().dims.c / std::max(group, 1);
  return saturatingProduct(saturatingProduct(kernel_h, kernel_w),
                           saturatingProduct(perGroup, op.output().dims.c));
}

Result QenN_DeconvLayer::checkParams(const LayerView& op, int bias, int slopes) const {
  return checkFilterParams(
      op, [&] { return weightCount(op); }, bias, slopes, PerChannel::kExactly,
      "[ERROR] The params of the deconvolution do not fit its shape.");
}

Result QenN_DeconvLayer::inferShape(const LayerView& op) {
  if (!isKnown(pad_mode)) return Result::kBadArgument;
  const Dims& input = op.input().dims;
  if (pad_mode == PadMode::kValid) pads = {};
  if (pad_mode == PadMode::kSame) {
    // The forward convolution's rule, applied to this layer's input: only a length that the stride
    // divides comes out as length x stride.
    const PadPair rows = samePadding(input.h, kernel_h, stride_h, dilation_h);
    const PadPair columns = samePadding(input.w, kernel_w, stride_w, dilation_w);
    pads = {rows.before, columns.before, rows.after, columns.after};
  }
  return outputOf(input, op.output().dims);
}

Result QenN_DeconvLayer::outputOf(const Dims& input, Dims& output) const {
  // Each input position spreads one window; the pads less the output extras are cut off.
  const auto axis = [](int32_t kernel, int32_t stride, int32_t dilation, int32_t before,
                       uint8_t extraBefore, int32_t after, uint8_t extraAfter) {
    return WindowAxis{kernel, stride, dilation, int64_t{before} - extraBefore,
                      int64_t{after} - extraAfter};
  };
  const WindowAxis rows = axis(kernel_h, stride_h, dilation_h, pads.top, output_extra.top,
                               pads.bottom, output_extra.bottom);
  const WindowAxis columns = axis(kernel_w, stride_w, dilation_w, pads.left, output_extra.left,
                                  pads.right, output_extra.right);
  if (std::min({rows.kernel, rows.stride, rows.dilation, columns.kernel, columns.stride,
                columns.dilation}) < 1) {
    return Result::kBadArgument;
  }
  // The full result before the cut is a tensor of its own: the CPU computes each batch item of it
  // in one buffer, whose size pads as large as the result bound no output to.
  const auto full = [](WindowAxis window, int32_t length) {
    window.before = window.after = 0;
    return window.spread(length);
  };
  if (!holdsDims(1, num_output, full(rows, input.h), full(columns, input.w), 1)) {
    return Result::kBadArgument;
  }
  return setCheckedNchw(output, input.n, num_output, rows.spread(input.h), columns.spread(input.w));
}

Result QenN_DeconvLayer::checkStoredWindow(const LayerView& op) const {
  const Dims& stored = op.output().dims;
  Dims expected = stored;
  QENN_TRY(outputOf(op.input().dims, expected));
  const bool follows = expected.c == stored.c && expected.h == stored.h && expected.w == stored.w;
  return follows ? Result::kOk : Result::kBadArgument;
}

}  // namespace zephyl::nn
