#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/concat.h"

namespace zephyl::nn {
namespace {

using ConcatOp = Op<QenN_ConcatLayer>;

// By axis, from C on.
constexpr const char* kConstantMismatch[] = {"[ERROR]: Dismatch H and W in concat const (C)",
                                             "[ERROR]: Dismatch C and W in concat const (H).",
                                             "[ERROR]: Dismatch C and H in concat const (W)."};

Result mf_QenN_Concat_Neon_FL(const ConcatOp& op) {
  const int axis = op.layer.axis;
  const TensorView<float> output = viewOf<float>(op.output());
  const QenN_Tensor* constant = op.layer.hasConstant == 1 ? op.params.find(0) : nullptr;
  if (joinedLength(op, constant, axis) != output.dims[axis]) return Result::kBadArgument;

  int position = 0;
  const auto append = [&](const TensorView<const float>& part) {
    copyElements(part, output.part(axis, position, part.dims[axis]));
    position += part.dims[axis];
  };
  for (const QenN_Tensor& input : op.inputs) append(viewOf<const float>(input));
  if (constant != nullptr) append(op.paramView<float>(0));
  return Result::kOk;
}

Result mf_QenN_ConcatCommon_Neon_FL(const ConcatOp& op) {
  QENN_TRY_OR_REPORT(mf_QenN_Concat_Neon_FL(op), "[ERROR]: mf_QenN_Concat_Neon_FL for Channel.");
  for (int n = 0; n < op.output().dims.n; ++n) {
    QENN_TRY_OR_REPORT(activateOutput(op, n, op.layer.activation),
                       "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in concat.");
  }
  return Result::kOk;
}

}  // namespace

// A float constant is appended at its stored dims and pitches: it must agree with the present
// output across the axis, and lie in the param block.
Result QenN_ConcatCpuEnv::reach(const Op<Layer>& op) {
  QENN_TRY(fusedSlopesReach(op, op.layer.activation));
  const int axis = op.layer.axis;
  const QenN_Tensor* constant = op.layer.hasConstant == 1 ? op.params.find(0) : nullptr;
  if (constant == nullptr || op.output().dataType != QenN_DataType::kFloat32 || axis < Dims::kC ||
      axis > Dims::kW) {
    return Result::kOk;
  }
  if (constant->dataType != QenN_DataType::kFloat32 ||
      !agreesAcross(constant->dims, op.output().dims, axis) || !op.paramViewHolds<float>(0)) {
    return QENN_FAIL(Result::kBadArgument, "%s", kConstantMismatch[axis - Dims::kC]);
  }
  return Result::kOk;
}

Result QenN_ConcatCpuEnv::forwardFloat(const Op<Layer>& op) {
  if (op.layer.axis < Dims::kC || op.layer.axis > Dims::kW) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] The unsupported axis of concat (%d).\n",
                     op.layer.axis);
  }
  QENN_TRY_OR_REPORT(mf_QenN_ConcatCommon_Neon_FL(op), "[ERROR]: mf_QenN_ConcatCommon_Neon_FL");
  return Result::kOk;
}

}  // namespace zephyl::nn
