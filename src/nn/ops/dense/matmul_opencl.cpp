#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/ops/dense/matmul.h"

namespace zephyl::nn {

// The program reads both operands as stacks of planes; a constant with N of 1 serves every batch
// item. No bias is added, as on the CPU.
Result QenN_MatMulOclEnv::prepare(const Op<Layer>& op) {
  const std::optional<MatMulOperands> operands = matMulOperands(op);
  if (!operands) return Result::kUnsupported;
  QENN_TRY(checkMatMul(op, *operands));
  if (operands->vectors) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported vector form in MatMul.");
  }
  const QenN_Tensor& left = *operands->left;
  const QenN_Tensor& right = *operands->right;
  const Dims& out = op.output().dims;
  const QenN_Tensor* slopes =
      activation.code == Activation::kPrelu ? &op.params[op.params.size() - 1] : nullptr;
  const auto pitchesOf = [](const QenN_Tensor& tensor, bool constant) {
    return constant ? paramPitches(&tensor) : devicePitches(tensor);
  };
  const DevicePitches l = pitchesOf(left, operands->leftIsConstant);
  const DevicePitches r = pitchesOf(right, operands->rightIsConstant);
  const DevicePitches to = devicePitches(op.output());
  const DevicePitches slopePitches = paramPitches(slopes);
  const QenN_Tensor* noBias = nullptr;
  return OclArguments(kernel)
      .memory(left, op.output(), right)
      .vector(noBias, 0)
      .slopes(slopes, activation.code, out.c)
      .scalar(activation.limit)
      .words<16>({left.dims.w, l.row, l.slice, out.d, out.c, to.row, to.slice, r.row, r.slice, 0, 0,
                  toInt(activation.code), left.dims.n == 1 ? 0 : 1, right.dims.n == 1 ? 0 : 1,
                  slopePitches.slice, 0})
      .over(op.output());
}

}  // namespace zephyl::nn
