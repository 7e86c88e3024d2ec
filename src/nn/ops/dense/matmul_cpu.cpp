#include <algorithm>

#include "nn/core/scratch.h"
#include "nn/ops/dense/dense_product.h"
#include "nn/ops/dense/dense_views.h"
#include "nn/ops/dense/matmul.h"

namespace zephyl::nn {
namespace {

using Layer = QenN_MatMulLayer;

constexpr uint32_t kScratchPlannedFromBuild = 283;

size_t vectorBytes(const MatMulOperands& operands) {
  if (!operands.vectors) return 0;
  return alignUp<size_t>(operands.left->dims.n * operands.left->dims.c * sizeof(float),
                         kScratchAlignment);
}

// Channel c of batch item n becomes W rows of H values, planes H x W apart.
void transposeBatch(const TensorView<const float>& matrix, int n, float* to) {
  const Dims& dims = matrix.dims;
  for (int c = 0; c < dims.c; ++c) {
    float* plane = to + ptrdiff_t{c} * dims.h * dims.w;
    for (int y = 0; y < dims.h; ++y) {
      const float* row = matrix.row(n, c, y);
      for (int x = 0; x < dims.w; ++x) plane[ptrdiff_t{x} * dims.h + y] = row[x];
    }
  }
}

TensorView<const float> viewOfOperand(const Op<Layer>& op, const QenN_Tensor& operand,
                                      bool constant) {
  if (!constant) return viewOf<const float>(operand);
  return op.paramView<float>(0);
}

// out[n][j] = A[n][.] . B[0][0][.][j]: the vectors are gathered into one matrix first.
void vectorProduct(const Op<Layer>& op, const MatMulOperands& operands, float* scratch) {
  const TensorView<const float> a = viewOf<const float>(*operands.left);
  const TensorView<const float> b = viewOfOperand(op, *operands.right, true);
  const TensorView<float> out = viewOf<float>(op.output());
  float* gathered = scratch;
  for (int n = 0; n < a.dims.n; ++n) {
    for (int c = 0; c < a.dims.c; ++c) gathered[ptrdiff_t{n} * a.dims.c + c] = *a.plane(n, c);
  }
  float* transposed = scratch + vectorBytes(operands) / sizeof(float);
  transposeBatch(b.part(Dims::kC, 0, 1), 0, transposed);
  denseProduct({gathered, a.dims.c, a.dims.n, transposed, a.dims.c, out.dims.w, a.dims.c, nullptr,
                out.data, out.pitches.batch});
}

void generalProduct(const Op<Layer>& op, const MatMulOperands& operands, float* transposed) {
  const TensorView<const float> a = viewOfOperand(op, *operands.left, operands.leftIsConstant);
  const TensorView<const float> b = viewOfOperand(op, *operands.right, operands.rightIsConstant);
  const TensorView<float> out = viewOf<float>(op.output());
  const ptrdiff_t plane = ptrdiff_t{b.dims.h} * b.dims.w;
  int transposedItem = -1;
  for (int n = 0; n < out.dims.n; ++n) {
    const int itemOfB = b.dims.n == 1 ? 0 : n;
    if (itemOfB != transposedItem) transposeBatch(b, itemOfB, transposed);
    transposedItem = itemOfB;
    const int itemOfA = a.dims.n == 1 ? 0 : n;
    for (int c = 0; c < out.dims.c; ++c) {
      denseProduct({a.plane(itemOfA, c), a.pitches.row, a.dims.h, transposed + c * plane, b.dims.h,
                    b.dims.w, a.dims.w, nullptr, out.plane(n, c), out.pitches.row});
    }
  }
}

}  // namespace

size_t QenN_MatMulCpuEnv::scratchBytes(const Op<Layer>& op) {
  const std::optional<MatMulOperands> operands = matMulOperands(op);
  if (!operands) return 0;
  const Dims& b = operands->right->dims;
  const int planes = operands->vectors ? 1 : b.c;
  return vectorBytes(*operands) + sizeof(float) * planes * b.h * b.w;
}

Result mf_QenN_MatMul_RunKernel(const void* /*unused*/, MatMulKernel kernel, const void* argument) {
  const Result result = kernel(argument);
  if (result != Result::kOk) QENN_ERROR("[ERROR] mf_QenN_MatMul_Neon_FL.");
  return result;
}

// A constant operand is read at its stored dims and pitches, as floats whatever its stored type.
Result QenN_MatMulCpuEnv::reach(const Op<Layer>& op) {
  QENN_TRY(fusedSlopesReach(op, op.layer.activation));
  const bool constant =
      op.layer.order == Layer::Order::kParamLeft || op.layer.order == Layer::Order::kParamRight;
  if (!constant || op.params.empty() || op.output().dataType != QenN_DataType::kFloat32 ||
      op.paramViewHolds<float>(0)) {
    return Result::kOk;
  }
  return QENN_FAIL(Result::kBadArgument, "[ERROR] The constant of MatMul is short.");
}

Result QenN_MatMulCpuEnv::forwardFloat(const Op<Layer>& op) const {
  QENN_TRY_OR_REPORT(mf_QenN_MatMul_OpEnv_Neon_FL(op), "[ERROR] mf_QenN_MatMul_OpEnv_Neon_FL");
  return Result::kOk;
}

Result QenN_MatMulCpuEnv::mf_QenN_MatMul_OpEnv_Neon_FL(const Op<Layer>& op) const {
  const std::optional<MatMulOperands> operands = matMulOperands(op);
  if (!operands) {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] Unsupported matmul_input_order in MatMulOp_compute_dims");
  }
  QENN_TRY(checkMatMul(op, *operands));
  const size_t bytes = scratchBytes(op);
  if (op.modelBuild() >= kScratchPlannedFromBuild && bytes > scratchSize) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The scratch of MatMul is too small.");
  }
  Scratch block;
  const Result taken = Scratch::take(op, {{scratch, bytes}}, kScratchPlannedFromBuild, block);
  if (taken == Result::kNoMemory) {
    return QENN_FAIL(Result::kNoMemory, "[ERROR] Failed to malloc in MatMul.");
  }
  QENN_TRY(taken);

  if (operands->vectors) {
    vectorProduct(op, *operands, block.as<float>());
  } else {
    generalProduct(op, *operands, block.as<float>());
  }
  for (int n = 0; n < op.output().dims.n; ++n) {
    QENN_TRY_OR_REPORT(activateOutput(op, n, op.layer.activation),
                       operands->vectors
                           ? "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in MatMul(H1W1)."
                           : "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in MatMul.");
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
