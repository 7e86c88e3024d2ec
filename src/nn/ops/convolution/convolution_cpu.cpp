#include "nn/ops/convolution/convolution_cpu.h"

#include "nn/core/cpu_env.h"
#include "nn/ops/convolution/cpu_layer.h"

namespace zephyl::nn {
namespace {

Result mf_QenN_Conv_OpEnv_forward(const mf_QenN_Conv_OpEnv& env, const ConvOp& op) {
  void* input = op.input().data;
  void* output = op.output().data;
  if (input == nullptr || output == nullptr) {
    return QENN_FAIL(Result::kRunFailed, "Error: In Ptr:%p, Out Ptr:%p.\n", input, output);
  }
  switch (commonType(op)) {
    case QenN_DataType::kFloat32:
      QENN_TRY_OR_REPORT(mf_QenN_Conv_FLOAT_OpEnv_KnlSlide(env, op),
                         "[ERROR] mf_QenN_Conv_FLOAT_OpEnv_KnlSlide");
      return Result::kOk;
    case QenN_DataType::kUint8:
      QENN_TRY_OR_REPORT(mf_QenN_Conv_Quant_OpEnv_KnlSlide(env, op),
                         "[ERROR] mf_QenN_Conv_Quant_OpEnv_KnlSlide");
      return Result::kOk;
    default:
      return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type.");
  }
}

}  // namespace

Result mf_QenN_Conv_OpEnv::forward(const ConvOp& op) const {
  return mf_QenN_Conv_OpEnv_forward(*this, op);
}

size_t mf_QenN_Conv_OpEnv::scratchBytes(const ConvOp& op) {
  return op.input().dataType == QenN_DataType::kUint8 ? quantizedConvScratchBytes(op)
                                                      : floatConvScratchBytes(op);
}

// Plain weights, unless an input brings float ones, a bias (the float routes add one for a flag of
// 1 only, the 8-bit one for any flag but 0) and a float output's slopes, of which a single one
// serves every channel.
Result mf_QenN_Conv_OpEnv::reach(const ConvOp& op) {
  const QenN_ConvParam& param = op.layer.param;
  const bool bytes = commonType(op) == QenN_DataType::kUint8;
  const int outputs = op.output().dims.c;
  const int bias = op.params.size() == 1 ? 0 : 1;
  const bool biased =
      param.bias_term != 0 && op.params.find(bias) != nullptr && (bytes || param.bias_term == 1);
  QENN_TRY(op.layer.checkParams(op, {.bias = biased ? bias : -1}));
  bool fits = true;
  // Bytes take their weights from param 0 even beside a second input.
  if (op.inputs.size() == 1 || bytes) {
    const int64_t weights = op.layer.weightCount(op);
    fits = bytes ? op.paramHolds<uint8_t>(0, weights) : op.paramHolds<float>(0, weights);
  }
  if (biased) {
    fits = fits &&
           (bytes ? op.paramHolds<int32_t>(bias, outputs) : op.paramHolds<float>(bias, outputs));
  }
  // With a quantization for each channel, each output channel takes a multiplier, a shift and a
  // weight zero point, the first two bound to the OpEnv.
  if (bytes && param.per_channel == 1) {
    const auto& env = op.net[op.layer.base.env.as<mf_QenN_Conv_OpEnv>()];
    fits = fits && op.paramHolds<int32_t>(env.multipliers, outputs) &&
           op.paramHolds<int32_t>(env.shifts, outputs) &&
           op.paramHolds<int32_t>(kWeightZeroPointsParam, outputs);
  }
  if (!fits)
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The params of the convolution are short.");
  return fusedSlopesReach(op, param.activation);
}

void mf_QenN_Conv_OpEnv_ctor(QenN_Net& net, void* object) {
  kCpuEnvClass<mf_QenN_Conv_OpEnv>.construct(net, object);
}

Result mf_QenN_Conv_OpEnv_init(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer,
                               Ref<QenN_MemCtx> memory) {
  return kCpuEnvClass<mf_QenN_Conv_OpEnv>.init(net, env, layer, memory);
}

Result mf_QenN_Conv_OpEnv_prepare(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer) {
  return kCpuEnvClass<mf_QenN_Conv_OpEnv>.prepare(net, env, layer);
}

}  // namespace zephyl::nn
