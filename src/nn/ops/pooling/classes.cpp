#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/families.h"
#include "nn/ops/pooling/pooling_cpu.h"
#include "nn/ops/pooling/pooling_opencl.h"
#include "nn/ops/pooling/pooling_vulkan.h"

namespace zephyl::nn {

ClassList poolingClasses() {
  return classList<kLayerClass<QenN_PoolingLayer>, kCpuEnvClass<QenN_PoolingCpuEnv>,
                   kOclEnvClass<QenN_PoolingOclEnv>, kOpEnvClass<QenN_PoolingQuantVkEnv>>();
}

}  // namespace zephyl::nn
