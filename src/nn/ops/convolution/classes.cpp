#include "nn/core/cpu_env.h"
#include "nn/ops/convolution/convolution_cpu.h"
#include "nn/ops/families.h"

namespace zephyl::nn {

ClassList convolutionClasses() {
  return classList<kLayerClass<QenN_ConvLayer>, kCpuEnvClass<mf_QenN_Conv_OpEnv>,
                   kCpuEnvClass<QenN_ConvCachedEnv>>();
}

}  // namespace zephyl::nn
