#include "nn/ops/volume/pooling3d.h"

#include <algorithm>

#include "imgcore/numeric.h"
#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

struct PoolAxis {
  int32_t length;
  int32_t kernel;
  int32_t stride;
  int32_t& before;
  int32_t& after;
};

// A quotient by a zero stride counts as 0.
int64_t over(int64_t value, int64_t stride) { return stride != 0 ? value / stride : 0; }

}  // namespace

Result QenN_Pooling3DLayer::inferShape(const LayerView& op) {
  const Dims& input = op.input().dims;
  if (global_pooling != 0) kernel = {input.d, input.h, input.w};
  PoolAxis axes[] = {{input.d, kernel.d, stride.d, pad_front, pad_back},
                     {input.h, kernel.h, stride.h, pad_top, pad_bottom},
                     {input.w, kernel.w, stride.w, pad_left, pad_right}};
  const bool anyPad = pads().any();
  const bool asAsked =
      pool_style >= pool3d_style::kAsAskedFirst && pool_style <= pool3d_style::kAsAskedLast;
  if (pool_style != pool3d_style::kRoundUp && !asAsked) {
    if (!isKnown(pad_mode)) return Result::kBadArgument;
    for (PoolAxis& axis : axes) {
      if (pad_mode == PadMode::kValid) axis.before = axis.after = 0;
      if (pad_mode != PadMode::kSame) continue;
      const int64_t rest = axis.stride != 0 ? axis.length % axis.stride : 0;
      const int32_t total = saturateCast<int32_t>(
          std::max<int64_t>(int64_t{axis.kernel} - (rest == 0 ? axis.stride : rest), 0));
      axis.before = total >> 1;
      axis.after = total - axis.before;
    }
  }
  // In 64 bits, so that no stored word wraps a count.
  int64_t extents[3];
  for (int i = 0; i < 3; ++i) {
    const PoolAxis& a = axes[i];
    const int64_t span =
        WindowAxis{.kernel = a.kernel, .before = a.before, .after = a.after}.spare(a.length);
    if (pool_style == pool3d_style::kRoundUp) {
      const int64_t q = over(span + a.stride - 1, a.stride);
      extents[i] = anyPad && q * a.stride >= int64_t{a.before} + a.length ? q : q + 1;
    } else if (asAsked && ceil_mode != 0) {
      extents[i] = over(span + a.stride - 1, a.stride) + 1;
    } else {
      extents[i] = over(span, a.stride) + 1;
    }
  }
  // No window at all: the passes would have nothing to write.
  Dims output;
  QENN_TRY(setCheckedDims(output, input.n, input.c, extents[1], extents[2], extents[0]));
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
