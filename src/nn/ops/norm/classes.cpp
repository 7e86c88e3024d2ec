#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/families.h"
#include "nn/ops/norm/softmax.h"

namespace zephyl::nn {

ClassList normClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_SoftmaxLayer>,
          kCpuEnvClass<QenN_SoftmaxCpuEnv>, kOclEnvClass<QenN_SoftmaxOclEnv>>();
  // clang-format on
}

}  // namespace zephyl::nn
