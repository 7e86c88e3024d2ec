// The five-dimensional eltwise: a sum only, over whole rows of equal tensors.
#include <algorithm>
#include <vector>

#include "nn/core/requantizer.h"
#include "nn/ops/elementwise/eltwise.h"
#include "nn/ops/elementwise/operands.h"

namespace zephyl::nn {
namespace {

using EltwiseOp = Op<QenN_EltwiseLayer>;

// Both sums call this before they write a row; their row walks rely on the sizes and pitches it
// accepts.
Result checkSum(const EltwiseOp& op) {
  const EltwiseOperation operation = op.layer.operation;
  if (operation == EltwiseOperation::kProduct || operation == EltwiseOperation::kProductToo) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] elementwise 3D not support mul.");
  }
  if (operation != EltwiseOperation::kSum) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported eltwise type[%d].\n",
                     toInt(operation));
  }
  if (op.inputs.size() < 2) {
    return QENN_FAIL(Result::kBadArgument,
                     "[Error]: The Input Size in Eltwise Sum need greater than 2.");
  }
  // The 8-bit sum indexes the ten multipliers by input. Float sums read none, so eleven float
  // inputs pass.
  if (op.inputs.size() > static_cast<int>(op.layer.multipliers.size()) &&
      op.output().dataType == QenN_DataType::kUint8) {
    return Result::kBadArgument;
  }
  // Every tensor is walked as one run of the output's rows: another depth or row rounding would
  // be read out of step, or past its end.
  const QenN_Tensor& output = op.output();
  bool sameRows = true;
  for (const QenN_Tensor& input : op.inputs) sameRows &= cpuPitches(input) == cpuPitches(output);
  if (!sameRows || firstMisfit(op.inputs, output.dims, OperandSpread::kNone) != nullptr) {
    return QENN_FAIL(Result::kBadArgument, "Error: mf_QenN_EltwiseSum_C_FL.");
  }
  return Result::kOk;
}

// The output is written before the activation is fully judged: codes above kPrelu fail up front,
// but any other code besides kNone and kRelu fails only after the sums are stored.
Result mf_QenN_EltwiseCommon_FL_3D(const EltwiseOp& op) {
  QENN_TRY(checkSum(op));
  const Activation activation = op.layer.activation;
  if (toInt(activation) > toInt(Activation::kPrelu)) {
    return QENN_FAIL(Result::kBadArgument, "Error: Unsupported relu(%d).\n", toInt(activation));
  }
  const TensorView<float> out = viewOf<float>(op.output());
  const int count = op.inputs.size();
  forEachRow(out.dims, [&](int n, int c, int d, int y) {
    float* to = out.row(n, c, d, y);
    // The output's coordinates serve every input, since checkSum let through only tensors with its
    // pitches and size.
    const auto row = [&](int k) { return viewOf<const float>(op.input(k)).row(n, c, d, y); };
    // Two inputs write straight to the row, with no clearing first; the return leaves this row
    // only, not the function.
    if (count == 2) {
      const float* a = row(0);
      const float* b = row(1);
      for (int x = 0; x < out.dims.w; ++x) to[x] = a[x] + b[x];
      return;
    }
    // In pairs, the first half with the second, then an odd one last.
    std::fill_n(to, out.dims.w, 0.0F);
    // With five inputs this adds 0 + 2, then 1 + 3, and input 4 follows below. Float addition
    // rounds at each step, so another grouping could change the last bits.
    for (int k = 0; k < count / 2; ++k) {
      const float* a = row(k);
      const float* b = row(k + count / 2);
      for (int x = 0; x < out.dims.w; ++x) to[x] += a[x] + b[x];
    }
    if (count % 2 == 1) {
      const float* a = row(count - 1);
      for (int x = 0; x < out.dims.w; ++x) to[x] += a[x];
    }
  });
  if (activation == Activation::kNone) return Result::kOk;
  if (activation != Activation::kRelu) {
    return QENN_FAIL(Result::kBadArgument, "Error: Unsupported relu(%d).\n", toInt(activation));
  }
  // A second pass in place, reached only for relu, once every row holds its complete sum.
  forEachRow(out.dims, [&](int n, int c, int d, int y) {
    float* row = out.row(n, c, d, y);
    for (int x = 0; x < out.dims.w; ++x) row[x] = activate(row[x], Activation::kRelu);
  });
  return Result::kOk;
}

// Each input is scaled by its own multiplier as it is added, so the requantizer gets a multiplier
// of 1 and is left with the shift and the output's zero point.
Result mf_QenN_EltwiseCommon_U8_3D(const EltwiseOp& op) {
  QENN_TRY(checkSum(op));
  const Requantizer finish{1, op.layer.shift, op.output().zeroPoint};
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  std::vector<int64_t> sums(static_cast<size_t>(out.dims.w));
  forEachRow(out.dims, [&](int n, int c, int d, int y) {
    // One buffer serves all rows, so the sums of the row before must be cleared.
    std::fill(sums.begin(), sums.end(), 0);
    for (int k = 0; k < op.inputs.size(); ++k) {
      const QenN_Tensor& input = op.input(k);
      const uint8_t* row = viewOf<const uint8_t>(input).row(n, c, d, y);
      const int64_t multiplier = op.layer.multipliers[static_cast<size_t>(k)];
      // A byte of 130 with zero point 128 and multiplier 3 adds 2 x 3 = 6. The 64-bit multiplier
      // makes the product and the sum 64 bits wide.
      for (int x = 0; x < out.dims.w; ++x) sums[x] += (row[x] - input.zeroPoint) * multiplier;
    }
    uint8_t* to = out.row(n, c, d, y);
    for (int x = 0; x < out.dims.w; ++x) to[x] = finish.finish(sums[x]);
  });
  return Result::kOk;
}

}  // namespace

Result QenN_Eltwise5DCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_EltwiseCommon_FL_3D(op),
                     "Error: mf_QenN_Neon_Relu_For_NonReluOp_C_FL in eltwise");
  return Result::kOk;
}

Result QenN_Eltwise5DCpuEnv::forwardU8(const Op<Layer>& op) {
  return mf_QenN_EltwiseCommon_U8_3D(op);
}

}  // namespace zephyl::nn
