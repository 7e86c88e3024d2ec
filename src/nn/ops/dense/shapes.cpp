// The shape rules of the dense family.
#include <algorithm>
#include <limits>

#include "imgcore/numeric.h"
#include "nn/core/window.h"
#include "nn/ops/dense/axpy.h"
#include "nn/ops/dense/inner_product.h"
#include "nn/ops/dense/matmul.h"
#include "nn/ops/dense/unfold.h"

namespace zephyl::nn {
namespace {

using Order = QenN_MatMulLayer::Order;

// Positions of a window along one axis. Signed and truncating, so that a window larger than the
// padded input can give 0 or less; a stride of 0 counts as a quotient of 0.
int64_t windowCount(int32_t input, int32_t padBefore, int32_t padAfter, uint32_t kernel,
                    uint32_t stride, uint32_t dilation) {
  const WindowAxis axis{kernel, stride, dilation, padBefore, padAfter};
  return safeDivide(axis.spare(input), axis.stride) + 1;
}

}  // namespace

Result QenN_InnerProductLayer::inferShape(const LayerView& op) {
  const Dims& in = op.input().dims;
  Dims& out = op.output().dims;
  const bool alongWidth = takesWidthAxis(in);
  QENN_TRY(alongWidth ? setCheckedNchw(out, in.n, in.c, in.h, axisOutputs)
                      : setCheckedNchw(out, in.n, outputs[0], outputs[1], outputs[2]));
  // The writer runs the rule before it adds the params; the OpEnvs refuse a layer that has none.
  return op.params.empty() ? Result::kOk : checkInnerProductWeights(op, *this);
}

Result checkInnerProductWeights(const LayerView& op, const QenN_InnerProductLayer& layer) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const QenN_Tensor* weights = op.params.find(QenN_InnerProductLayer::kWeights);
  const bool alongWidth = layer.takesWidthAxis(in);
  const int64_t length = alongWidth ? in.w : saturatingProduct(saturatingProduct(in.c, in.h), in.w);
  const int64_t count =
      alongWidth ? out.w : saturatingProduct(saturatingProduct(out.c, out.h), out.w);
  const int64_t values = saturatingProduct(length, count);
  // Counts that pass an int64 hold no weights.
  return weights != nullptr && values < std::numeric_limits<int64_t>::max() &&
                 weights->dims.elements() == values
             ? Result::kOk
             : Result::kBadArgument;
}

InnerProductForm innerProductForm(const LayerView& op, const QenN_InnerProductLayer& layer) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (layer.takesWidthAxis(in)) return InnerProductForm::kWidthAxis;
  if (in.n >= 2 && out.h == 1 && out.w == 1 && out.n == in.n) return InnerProductForm::kBatched;
  return InnerProductForm::kPerSample;
}

Result QenN_MatMulLayer::inferShape(const LayerView& op) {
  const Dims& a = op.input(0).dims;
  const Dims& b = op.input(op.inputs.size() > 1 ? 1 : 0).dims;
  Dims& out = op.output().dims;
  const auto sized = static_cast<int32_t>(size);
  switch (order) {
    case Order::kInputs:
      if (a.w != b.h || (a.w == 1 && b.w == 1 && a.h == b.c)) {
        if (a.w != 1 || b.w != 1 || a.h != b.c) return Result::kBadArgument;
        out.setNchw({a.n, 1, a.c, b.h});
      } else {
        out.setNchw({a.n, a.c, a.h, b.w});
      }
      break;
    case Order::kParamLeft:
      out.setNchw({a.n, a.c, sized, a.w});
      break;
    case Order::kParamRight:
      if (a.c != 1 && (a.h != 1 || a.w != 1)) return Result::kBadArgument;
      out.setNchw({a.n, 1, a.c == 1 ? a.h : 1, sized});
      break;
    default:
      return Result::kBadArgument;
  }
  return std::min({out.c, out.h, out.w}) < 1 ? Result::kBadArgument : Result::kOk;
}

Result QenN_AxpyLayer::inferShape(const LayerView& op) {
  const Dims& a = op.input(0).dims;
  const Dims& x = op.input(1).dims;
  op.output().dims.setNchw({a.n, a.c, std::max(a.h, x.h), std::max(a.w, x.w)});
  return Result::kOk;
}

Result QenN_UnfoldLayer::inferShape(const LayerView& op) {
  const Dims& in = op.input().dims;
  const int64_t rows = windowCount(in.h, pad_top, pad_bottom, kernel_h, stride_h, dilation_h);
  const int64_t columns = windowCount(in.w, pad_left, pad_right, kernel_w, stride_w, dilation_w);
  const int64_t channels = saturatingProduct(saturatingProduct(kernel_h, in.c), kernel_w);
  // The patches' positions become one axis or two; either way no dim may wrap.
  if (rows < 1 || columns < 1) return Result::kBadArgument;
  QENN_TRY(setCheckedNchw(op.output().dims, in.n, channels,
                          spatial == 0 ? saturatingProduct(rows, columns) : rows,
                          spatial == 0 ? 1 : columns));
  return Result::kOk;
}

}  // namespace zephyl::nn
