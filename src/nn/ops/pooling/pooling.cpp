/*
 * Works out the output shape of pooling and the borders that the kernels need. inferShape fixes
 * the kernel and the pads in the layer, counts the windows on both axes and refuses shapes whose
 * borders or padded copy would not fit. poolWindowReach and mf_QenN_Pooling_GetPads later derive
 * the borders from the stored layer and dims, so inferShape has to succeed first.
 */
#include "nn/ops/pooling/pooling.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "imgcore/numeric.h"
#include "nn/core/layer_class.h"
#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

constexpr PoolStyle kLastRoundAsAsked{4};

bool roundsAsAsked(PoolStyle style) {
  return style >= PoolStyle::kRoundAsAsked && style <= kLastRoundAsAsked;
}

Result resolvePads(QenN_PoolingLayer& layer, const Dims& input) {
  // These styles keep the layer's own pads whatever pad_mode says. For the others the resolved
  // pads are written back into the layer, where the later steps read them.
  if (layer.pool_style == PoolStyle::kRoundUp || roundsAsAsked(layer.pool_style))
    return Result::kOk;
  if (!isKnown(layer.pad_mode)) return Result::kBadArgument;
  if (layer.pad_mode == PadMode::kValid) layer.pads = {};
  if (layer.pad_mode == PadMode::kSame) {
    const PadPair rows = samePadding(input.h, layer.window.kernelH, layer.window.strideH);
    const PadPair columns = samePadding(input.w, layer.window.kernelW, layer.window.strideW);
    layer.pads = {rows.before, columns.before, rows.after, columns.after};
  }
  return Result::kOk;
}

// A stride of 0 gives one window. In 64 bits, so that no stored word wraps the count.
int64_t windowCount(const QenN_PoolingLayer& layer, int32_t length, int32_t kernel, int32_t stride,
                    PadPair pads) {
  const bool alwaysUp = layer.pool_style == PoolStyle::kRoundUp;
  const bool roundsUp = alwaysUp || (roundsAsAsked(layer.pool_style) && layer.ceil_mode != 0);
  const WindowAxis axis{.kernel = kernel, .before = pads.before, .after = pads.after};
  const int64_t room = axis.spare(length);
  // With room 5 and stride 2, rounding up gives 6 / 2 = 3 steps and 4 windows, rounding down 2
  // steps and 3 windows.
  const int64_t steps = safeDivide(roundsUp ? room + stride - 1 : room, int64_t{stride});
  // Rounding up can add a window that starts past the input, wholly in the end pad. With length 4,
  // one pad before, stride 3 and 2 steps it would start at 6 >= 5, so 2 windows remain.
  const bool lastStartsInPad =
      alwaysUp && layer.pads.any() && steps * stride >= int64_t{pads.before} + length;
  return lastStartsInPad ? steps : steps + 1;
}

// How far past the input's end the last window reaches, down and to the right, in 64 bits.
std::array<int64_t, 2> windowReach(const PoolWindow& window, const Pads& pads, const Dims& input,
                                   const Dims& output) {
  // For 8 rows, kernel 3, stride 2 and no top pad, 4 windows reach 3 * 2 + 3 - 8 = 1 row past the
  // end, while 3 windows stop one row short and give -1.
  return {(int64_t{output.h} - 1) * window.strideH + window.kernelH - pads.top - input.h,
          (int64_t{output.w} - 1) * window.strideW + window.kernelW - pads.left - input.w};
}

constexpr bool fitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

Result QenN_PoolingLayer::inferShape(const LayerView& op) {
  const Dims& input = op.input().dims;
  Dims& output = op.output().dims;
  output.n = input.n;
  output.c = input.c;
  // Comes before the pads, since kSame computes them from the kernel.
  if (global_pooling != 0) {
    window.kernelH = input.h;
    window.kernelW = input.w;
  }
  QENN_TRY(resolvePads(*this, input));
  const int64_t height =
      windowCount(*this, input.h, window.kernelH, window.strideH, {pads.top, pads.bottom});
  const int64_t width =
      windowCount(*this, input.w, window.kernelW, window.strideW, {pads.left, pads.right});
  QENN_TRY(setCheckedNchw(output, input.n, input.c, height, width));
  // The forwards take the pads that the last windows reach as ints, and copy the input with the
  // widest of its borders: that copy is a tensor of its own.
  const auto [bottom, right] = windowReach(window, pads, input, output);
  // poolWindowReach narrows these values to 32 bits without a check of its own, so it depends on
  // this one.
  if (!fitsInt32(bottom) || !fitsInt32(right)) return Result::kBadArgument;
  const auto bordered = [](int64_t before, int64_t length, int64_t after, int64_t reach) {
    return std::max<int64_t>(before, 0) + length + std::max<int64_t>({after, reach, 0});
  };
  if (!holdsDims(input.n, input.c, bordered(pads.top, input.h, pads.bottom, bottom),
                 bordered(pads.left, input.w, pads.right, right), input.d)) {
    return Result::kBadArgument;
  }
  if (op.outputs.size() > 1) op.output(1).dims = output;
  return Result::kOk;
}

Pads poolWindowReach(const PoolingOp& op) {
  const auto [bottom, right] =
      windowReach(op.layer.window, op.layer.pads, op.input().dims, op.output().dims);
  Pads reach = op.layer.pads;
  reach.bottom = static_cast<int32_t>(bottom);
  reach.right = static_cast<int32_t>(right);
  return reach;
}

PoolPads mf_QenN_Pooling_GetPads(const PoolingOp& op) {
  const QenN_PoolingLayer& layer = op.layer;
  // kByPadMode leaves the pads out of the divisor and kRoundUp counts them, both regardless of
  // exclude_pad, which decides for the other styles.
  const bool padsExcluded = layer.pool_style == PoolStyle::kByPadMode ||
                            (layer.pool_style != PoolStyle::kRoundUp && layer.exclude_pad != 0);
  if (padsExcluded) return {layer.pads, {}};
  return {poolWindowReach(op), layer.pads};
}

void QenN_PoolingLayer_Init(QenN_Net& net, void* layer) {
  detail::constructLayer<QenN_PoolingLayer>(net, layer);
}

Result QenN_PoolingLayer_Reshape(QenN_Net& net, Ref<QenN_Layer> layer) {
  return detail::reshapeLayer<QenN_PoolingLayer>(net, layer);
}

}  // namespace zephyl::nn
