#include "nn/ops/deconvolution/deconvolution.h"

namespace zephyl::nn {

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
  const Pads crop = netCrop();
  const int32_t fullHeight = (input.h - 1) * stride_h + effectiveKernel(kernel_h, dilation_h);
  const int32_t fullWidth = (input.w - 1) * stride_w + effectiveKernel(kernel_w, dilation_w);
  op.output().dims.setNchw({input.n, num_output, fullHeight - crop.top - crop.bottom,
                            fullWidth - crop.left - crop.right});
  return Result::kOk;
}

}  // namespace zephyl::nn
