/*
 * Settles the window of a 3-D pooling layer and sizes its output. Shape inference first fixes the
 * kernel and pads in the layer's own words, then applies the size rule of the pool style to depth,
 * height and width and gives the result to every output. The stored-window check runs the same
 * size rule on the words as they stand, without settling them again, so it passes only while
 * kernel, stride and pads still agree with the stored output.
 */
#include "nn/ops/volume/pooling3d.h"

#include <algorithm>

#include "imgcore/numeric.h"
#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

// A quotient by a zero stride counts as 0.
int64_t over(int64_t value, int64_t stride) { return stride != 0 ? value / stride : 0; }

// One axis of the layer's window, as its stored words give it.
struct PoolAxis {
  int32_t length;
  int32_t kernel;
  int32_t stride;
  int32_t before;
  int32_t after;
};

}  // namespace

void QenN_Pooling3DLayer::resolveWindow(const Dims& input) {
  if (global_pooling != 0) kernel = {input.d, input.h, input.w};
  const bool asAsked =
      pool_style >= pool3d_style::kAsAskedFirst && pool_style <= pool3d_style::kAsAskedLast;
  // Styles 0 and 2 to 4 keep their stored pads. For the other styles an unknown pad mode keeps
  // them too, and outputOf then refuses the layer.
  if (pool_style == pool3d_style::kRoundUp || asAsked || !isKnown(pad_mode)) return;
  struct Side {
    int32_t length, kernel, stride;
    int32_t& before;
    int32_t& after;
  };
  Side sides[] = {{input.d, kernel.d, stride.d, pad_front, pad_back},
                  {input.h, kernel.h, stride.h, pad_top, pad_bottom},
                  {input.w, kernel.w, stride.w, pad_left, pad_right}};
  for (Side& side : sides) {
    if (pad_mode == PadMode::kValid) side.before = side.after = 0;
    if (pad_mode != PadMode::kSame) continue;
    const int64_t rest = side.stride != 0 ? side.length % side.stride : 0;
    // An odd total puts the extra position after the data: length 8, kernel 3 and stride 2 leave
    // rest 0, so total is 3 - 2 = 1, before 0 and after 1.
    const int32_t total = saturateCast<int32_t>(
        std::max<int64_t>(int64_t{side.kernel} - (rest == 0 ? side.stride : rest), 0));
    side.before = total >> 1;
    side.after = total - side.before;
  }
}

Result QenN_Pooling3DLayer::outputOf(const Dims& input, Dims& output) const {
  const bool asAsked =
      pool_style >= pool3d_style::kAsAskedFirst && pool_style <= pool3d_style::kAsAskedLast;
  if (pool_style != pool3d_style::kRoundUp && !asAsked && !isKnown(pad_mode)) {
    return Result::kBadArgument;
  }
  const PoolAxis axes[] = {{input.d, kernel.d, stride.d, pad_front, pad_back},
                           {input.h, kernel.h, stride.h, pad_top, pad_bottom},
                           {input.w, kernel.w, stride.w, pad_left, pad_right}};
  const bool anyPad = pads().any();
  // In 64 bits, so that no stored word wraps a count.
  int64_t extents[3];
  for (int i = 0; i < 3; ++i) {
    const PoolAxis& a = axes[i];
    // A kernel or stride of 0 is one window of the defaults; below 0, and a negative pad, they
    // would have the passes read before the padded input.
    if (std::min({a.kernel, a.stride, a.before, a.after}) < 0) return Result::kBadArgument;
    const int64_t span =
        WindowAxis{.kernel = a.kernel, .before = a.before, .after = a.after}.spare(a.length);
    if (pool_style == pool3d_style::kRoundUp) {
      const int64_t q = over(span + a.stride - 1, a.stride);
      // Drops the last window if it would start at or past the end of the input: with before 1,
      // length 5, stride 2 and a span of 5, q is 3 and 3 * 2 >= 6, so the extent is 3, not 4. A
      // pad on one axis turns this test on for all three.
      extents[i] = anyPad && q * a.stride >= int64_t{a.before} + a.length ? q : q + 1;
    } else if (asAsked && ceil_mode != 0) {
      extents[i] = over(span + a.stride - 1, a.stride) + 1;
    } else {
      extents[i] = over(span, a.stride) + 1;
    }
  }
  // No window at all: the passes would have nothing to write.
  return setCheckedDims(output, input.n, input.c, extents[1], extents[2], extents[0]);
}

Result QenN_Pooling3DLayer::checkStoredWindow(const LayerView& op) const {
  if (op.inputs.empty() || op.outputs.empty()) return Result::kBadArgument;
  const Dims& stored = op.output().dims;
  Dims expected = stored;
  QENN_TRY(outputOf(op.input().dims, expected));
  // The batch size is left out of the comparison; the CPU forward checks it itself.
  const bool follows = expected.c == stored.c && expected.h == stored.h && expected.w == stored.w &&
                       expected.d == stored.d;
  return follows ? Result::kOk : Result::kBadArgument;
}

Result QenN_Pooling3DLayer::inferShape(const LayerView& op) {
  const Dims& input = op.input().dims;
  resolveWindow(input);
  Dims output;
  QENN_TRY(outputOf(input, output));
  // A refused layer keeps its old output dims, though resolveWindow may already have changed its
  // kernel and pads.
  for (QenN_Tensor& tensor : op.outputs) tensor.dims = output;
  return Result::kOk;
}

void QenN_Pooling3DLayer_Init(QenN_Net& net, void* layer) {
  detail::constructLayer<QenN_Pooling3DLayer>(net, layer);
}

Result QenN_Pooling3DLayer_Reshape(QenN_Net& net, Ref<QenN_Layer> layer) {
  return detail::reshapeLayer<QenN_Pooling3DLayer>(net, layer);
}

}  // namespace zephyl::nn
