// What the CPU convolutions read from a layer in the same way.
#pragma once

#include "nn/cpukernels/conv/geometry.h"
#include "nn/cpukernels/planes.h"
#include "nn/ops/convolution/convolution_cpu.h"

namespace zephyl::nn {

inline ConvGeometry geometryOf(const QenN_ConvParam& param) {
  return {param.kernel_h,   param.kernel_w,   param.stride_h, param.stride_w,
          param.dilation_h, param.dilation_w, param.pads()};
}

// SAME pads depend on the input's size, so scratch is planned for the widest that they can get.
inline Pads plannedPads(const QenN_ConvParam& param) {
  if (param.pad_mode != PadMode::kSame) return param.pads();
  return {.bottom = saturateCast<int32_t>(effectiveKernel(param.kernel_h, param.dilation_h) - 1),
          .right = saturateCast<int32_t>(effectiveKernel(param.kernel_w, param.dilation_w) - 1)};
}

template <class T>
Planes<T> batchOf(const QenN_Tensor& tensor, int batch) {
  return planesOf(viewOf<T>(tensor), batch);
}

// The second param, or the only one when the weights are an input. Null without a bias.
template <class T>
const T* biasesOf(const ConvOp& op) {
  if (op.layer.param.bias_term == 0) return nullptr;
  return op.paramData<T>(op.params.size() == 1 ? 0 : 1);
}

// The type that input and output share, or none.
inline QenN_DataType commonType(const ConvOp& op) {
  return op.input().dataType == op.output().dataType ? op.input().dataType : QenN_DataType::kNone;
}

inline bool groupDivides(const ConvOp& op) {
  const int group = op.layer.param.group;
  return group >= 1 && op.input().dims.c % group == 0 && op.output().dims.c % group == 0;
}

inline constexpr char kBatchError[] = "Error: The batch size of input and output is not equal.";
inline constexpr char kGroupError[] = "[ERROR]: Group convolution error.";

// The two halves of the general convolution.
Result mf_QenN_Conv_FLOAT_OpEnv_KnlSlide(const mf_QenN_Conv_OpEnv& env, const ConvOp& op);
Result mf_QenN_Conv_Quant_OpEnv_KnlSlide(const mf_QenN_Conv_OpEnv& env, const ConvOp& op);
size_t floatConvScratchBytes(const ConvOp& op);
size_t quantizedConvScratchBytes(const ConvOp& op);

// The builds from which images plan scratch for the fixed-shape kernels and for the general routes.
// Older ones get theirs from the heap.
inline constexpr uint32_t kKernelScratchFromBuild = 45;
inline constexpr uint32_t kGeneralScratchFromBuild = 283;

}  // namespace zephyl::nn
