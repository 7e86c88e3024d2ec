#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/elementwise/eltwise.h"
#include "nn/ops/elementwise/scale.h"
#include "nn/ops/families.h"

namespace zephyl::nn {

ClassList elementwiseClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_EltwiseLayer>,
          kCpuEnvClass<QenN_EltwiseCpuEnv>, kOclEnvClass<QenN_EltwiseOclEnv>,
      kLayerClass<QenN_ScaleLayer>,
          kCpuEnvClass<QenN_ScaleCpuEnv>, kOclEnvClass<QenN_ScaleOclEnv>,
          kOclEnvClass<QenN_ScaleOclEnv2>, kOclEnvClass<QenN_ScaleOclEnv3>>();
  // clang-format on
}

}  // namespace zephyl::nn
