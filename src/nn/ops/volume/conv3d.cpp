#include "nn/ops/volume/conv3d.h"

#include <algorithm>

namespace zephyl::nn {
namespace {

// SAME and VALID replace the stored pads; the explicit modes keep them.
Pads3 resolvePads(const QenN_Conv3DLayer& layer, const Dims& input) {
  if (layer.pad_mode == PadMode::kValid) return {};
  if (layer.pad_mode != PadMode::kSame) return layer.pads();
  return {samePadding(input.d, layer.kernel.d, layer.stride.d, layer.dilation.d),
          samePadding(input.h, layer.kernel.h, layer.stride.h, layer.dilation.h),
          samePadding(input.w, layer.kernel.w, layer.stride.w, layer.dilation.w)};
}

// Input positions left over after the first window, or a negative count if none fits.
int32_t spare(int32_t length, const PadPair& pads, int32_t kernel, int32_t dilation) {
  return pads.before + length + pads.after - effectiveKernel(kernel, dilation);
}

}  // namespace

void QenN_Conv3DLayer::setPads(const Pads3& pads) {
  pad_d_begin = pads.d.before;
  pad_d_end = pads.d.after;
  pad_h_begin = pads.h.before;
  pad_h_end = pads.h.after;
  pad_w_begin = pads.w.before;
  pad_w_end = pads.w.after;
}

Result QenN_Conv3DLayer::inferShape(const LayerView& op) {
  const Dims& input = op.input().dims;
  // The depth defaults are 0: a stride of 0 would divide by zero below and in SAME's remainder.
  const int32_t smallest = std::min({kernel.d, kernel.h, kernel.w, stride.d, stride.h, stride.w,
                                     dilation.d, dilation.h, dilation.w});
  if (!isKnown(pad_mode) || smallest < 1) return Result::kBadArgument;

  const Pads3 resolved = resolvePads(*this, input);
  const int32_t depth = spare(input.d, resolved.d, kernel.d, dilation.d);
  const int32_t rows = spare(input.h, resolved.h, kernel.h, dilation.h);
  const int32_t columns = spare(input.w, resolved.w, kernel.w, dilation.w);
  // No window would fit: the kernels would read outside the padded input.
  if (depth < 0 || rows < 0 || columns < 0) return Result::kBadArgument;

  setPads(resolved);
  op.output().dims = {input.n, num_output, rows / stride.h + 1, columns / stride.w + 1,
                      depth / stride.d + 1};
  return Result::kOk;
}

}  // namespace zephyl::nn
