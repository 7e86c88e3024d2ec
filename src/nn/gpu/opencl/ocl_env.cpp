#include "nn/gpu/opencl/ocl_env.h"

namespace zephyl::nn {

Result detail::checkKernelTypes(const LayerView& op) {
  using enum QenN_DataType;
  const QenN_DataType type = op.output().dataType;
  bool supported = type == kFloat32 || type == kFloat16;
  for (const QenN_Tensor& input : op.inputs) supported &= input.dataType == type;
  for (const QenN_Tensor& param : op.params) {
    const bool quantised = param.dataType == kUint8 || param.dataType == kInt32;
    supported &= param.dataType == type || (quantised && type == kFloat16);
  }
  return supported ? Result::kOk : QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type.");
}

}  // namespace zephyl::nn
