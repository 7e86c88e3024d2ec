#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/convolution/convolution_cpu.h"
#include "nn/ops/convolution/convolution_input_weights_opencl.h"
#include "nn/ops/convolution/convolution_opencl.h"
#include "nn/ops/convolution/convolution_quant_vulkan.h"
#include "nn/ops/convolution/convolution_vulkan.h"
#include "nn/ops/convolution/convolution_winograd_opencl.h"
#include "nn/ops/families.h"

namespace zephyl::nn {

ClassList convolutionClasses() {
  return classList<kLayerClass<QenN_ConvLayer>, kCpuEnvClass<mf_QenN_Conv_OpEnv>,
                   kCpuEnvClass<QenN_ConvCachedEnv>, kOclEnvClass<QenN_ConvOclEnv>,
                   kOclEnvClass<QenN_ConvInputWeightOclEnv>, kOclEnvClass<QenN_ConvWinogradOclEnv>,
                   kVkEnvClass<QenN_ConvVkEnv>, kOpEnvClass<QenN_ConvQuantVkEnv>>();
}

}  // namespace zephyl::nn
