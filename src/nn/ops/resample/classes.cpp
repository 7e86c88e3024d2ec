#include "nn/core/cpu_env.h"
#include "nn/ops/families.h"
#include "nn/ops/resample/resize_bilinear_cpu.h"

namespace zephyl::nn {

ClassList resampleClasses() {
  return classList<kLayerClass<QenN_ResizeBilinearLayer>,
                   kCpuEnvClass<QenN_ResizeBilinearCpuEnv>>();
}

}  // namespace zephyl::nn
