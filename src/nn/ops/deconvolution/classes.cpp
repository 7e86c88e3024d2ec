/*
 * Gathers the deconvolution's layer class and its CPU, OpenCL and Vulkan OpEnv classes into the
 * one list that stands for the family.
 */
#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/deconvolution/deconvolution_cpu.h"
#include "nn/ops/deconvolution/deconvolution_opencl.h"
#include "nn/ops/deconvolution/deconvolution_vulkan.h"
#include "nn/ops/families.h"

namespace zephyl::nn {

ClassList deconvolutionClasses() {
  return classList<kLayerClass<QenN_DeconvLayer>, kCpuEnvClass<QenN_DeConvCpuEnv>,
                   kOclEnvClass<QenN_DeconvOclEnv>, kOpEnvClass<QenN_DeConvVkEnv>>();
}

}  // namespace zephyl::nn
