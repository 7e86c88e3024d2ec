#include "nn/ops/volume/conv3d.h"

#include <algorithm>
#include <array>

#include "nn/core/window.h"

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

// The window along each axis, D, H, W, with the pads that shape inference resolved.
std::array<WindowAxis, 3> windowsOf(const QenN_Conv3DLayer& layer, const Pads3& pads) {
  return {
      WindowAxis{layer.kernel.d, layer.stride.d, layer.dilation.d, pads.d.before, pads.d.after},
      WindowAxis{layer.kernel.h, layer.stride.h, layer.dilation.h, pads.h.before, pads.h.after},
      WindowAxis{layer.kernel.w, layer.stride.w, layer.dilation.w, pads.w.before, pads.w.after}};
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

Result QenN_Conv3DLayer::outputOf(const Dims& input, const Pads3& pads, Dims& output) const {
  if (!isKnown(pad_mode)) return Result::kBadArgument;
  const auto [depth, rows, columns] = windowsOf(*this, pads);
  // A word below 1 or a negative pad has no meaning; with no window that fits, the kernels would
  // read outside the padded input. The depth defaults are 0, so they are caught here too.
  if (!depth.sound() || !rows.sound() || !columns.sound()) return Result::kBadArgument;
  return setCheckedDims(output, input.n, num_output, rows.count(input.h), columns.count(input.w),
                        depth.count(input.d));
}

Result QenN_Conv3DLayer::checkStoredWindow(const LayerView& op) const {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  const Dims& stored = op.output().dims;
  Dims expected = stored;
  QENN_TRY(outputOf(op.input().dims, pads(), expected));
  const bool follows = expected.c == stored.c && expected.h == stored.h && expected.w == stored.w &&
                       expected.d == stored.d;
  return follows ? Result::kOk : Result::kBadArgument;
}

Result QenN_Conv3DLayer::inferShape(const LayerView& op) {
  const Dims& input = op.input().dims;
  // A stride of 0 would divide by zero in SAME's remainder.
  if (std::min({stride.d, stride.h, stride.w}) < 1) return Result::kBadArgument;
  const Pads3 resolved = isKnown(pad_mode) ? resolvePads(*this, input) : Pads3{};
  Dims output = op.output().dims;
  QENN_TRY(outputOf(input, resolved, output));
  setPads(resolved);
  op.output().dims = output;
  return Result::kOk;
}

}  // namespace zephyl::nn
