// Where a matrix product takes its operands from, and what it asks of them. Both devices use it.
#include "nn/ops/dense/matmul.h"

namespace zephyl::nn {
namespace {

using Order = QenN_MatMulLayer::Order;

// The shapes for which the shape rule makes the output from the first operand's channels and the
// second's rows: the two-input vector forms, which no device computes.
bool isInputVectorForm(const Dims& a, const Dims& b) {
  return a.w != b.h || (a.w == 1 && b.w == 1 && a.h == b.c);
}

}  // namespace

std::optional<MatMulOperands> matMulOperands(const Op<QenN_MatMulLayer>& op) {
  const QenN_Tensor& first = op.input(0);
  switch (op.layer.order) {
    case Order::kInputs:
      return MatMulOperands{&first, &op.input(op.inputs.size() > 1 ? 1 : 0), false, false, false};
    case Order::kParamLeft:
      if (op.params.empty()) return std::nullopt;
      return MatMulOperands{&op.params[0], &first, true, false, false};
    case Order::kParamRight:
      if (op.params.empty()) return std::nullopt;
      return MatMulOperands{&first, &op.params[0], false, true,
                            first.dims.h == 1 && first.dims.w == 1};
    default:
      return std::nullopt;
  }
}

Result checkMatMul(const Op<QenN_MatMulLayer>& op, const MatMulOperands& operands) {
  const Dims& a = operands.left->dims;
  const Dims& b = operands.right->dims;
  const Dims& out = op.output().dims;
  if (op.layer.order == Order::kInputs && isInputVectorForm(a, b)) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported vector form in MatMul.");
  }
  bool fits = false;
  if (operands.vectors) {
    // N vectors of C_A values times channel 0 of the constant, a C_A x W matrix.
    fits = b.h == a.c && b.w == out.w && out.n == a.n && out.c == 1 && out.h == 1;
  } else {
    // A constant with N of 1 serves every batch item; otherwise the batches pair up.
    const auto batchFits = [&](const Dims& operand, bool constant) {
      return operand.n == out.n || (constant && operand.n == 1);
    };
    fits = a.w == b.h && a.c == b.c && out.c == a.c && out.h == a.h && out.w == b.w &&
           batchFits(a, operands.leftIsConstant) && batchFits(b, operands.rightIsConstant);
  }
  return fits ? Result::kOk
              : QENN_FAIL(Result::kBadArgument, "[ERROR] The operands of MatMul do not fit.");
}

}  // namespace zephyl::nn
