/*
 * Builds the class records of pooling at compile time and lists them: the layer, its CPU and
 * OpenCL environments and two Vulkan ones. The layer and CPU records are copies of the generic
 * ones with named functions put in.
 */
#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/families.h"
#include "nn/ops/pooling/pooling_cpu.h"
#include "nn/ops/pooling/pooling_opencl.h"
#include "nn/ops/pooling/pooling_vulkan.h"

namespace zephyl::nn {
namespace {

constexpr LayerClass poolingLayerClass() {
  LayerClass layer = kLayerClass<QenN_PoolingLayer>;
  layer.construct = QenN_PoolingLayer_Init;
  layer.reshape = QenN_PoolingLayer_Reshape;
  return layer;
}

constexpr OpEnvClass poolingCpuEnvClass() {
  // Has to be a changed copy: mf_QenN_Pooling_OpEnv_forward itself calls the forward of
  // kCpuEnvClass<QenN_PoolingCpuEnv>, so putting the function into that record would make it call
  // itself without end.
  OpEnvClass env = kCpuEnvClass<QenN_PoolingCpuEnv>;
  env.forward = mf_QenN_Pooling_OpEnv_forward;
  return env;
}

constexpr LayerClass kPoolingLayerClass = poolingLayerClass();
constexpr OpEnvClass kPoolingCpuEnvClass = poolingCpuEnvClass();

}  // namespace

ClassList poolingClasses() {
  return classList<kPoolingLayerClass, kPoolingCpuEnvClass, kOclEnvClass<QenN_PoolingOclEnv>,
                   kOpEnvClass<QenN_PoolingQuantVkEnv>, kOpEnvClass<QenN_PoolingVkEnv>>();
}

}  // namespace zephyl::nn
