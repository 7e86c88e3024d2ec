#include "nn/core/cpu_env.h"

#include <array>
#include <cstdio>

namespace zephyl::nn::detail {

Result reportUnsupportedType(const char* format, ClassId env, QenN_DataType type) {
  std::array<char, 32> name{};
  std::snprintf(name.data(), name.size(), "OpEnv_0x%x_forward", env);
  QENN_ERROR_AS(name.data(), format, toInt(type));
  return Result::kUnsupported;
}

bool allTensorsHold(const LayerView& op, QenN_DataType type) {
  for (const TensorList& list : {op.inputs, op.outputs}) {
    for (const QenN_Tensor& tensor : list) {
      if (tensor.dataType != type) return false;
    }
  }
  return true;
}

}  // namespace zephyl::nn::detail
