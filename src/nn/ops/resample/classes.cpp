#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/families.h"
#include "nn/ops/resample/resize_bilinear_cpu.h"
#include "nn/ops/resample/resize_bilinear_opencl.h"

namespace zephyl::nn {

ClassList resampleClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_ResizeBilinearLayer>,
          kCpuEnvClass<QenN_ResizeBilinearCpuEnv>, kOclEnvClass<QenN_ResizeBilinearOclEnv>>();
  // clang-format on
}

}  // namespace zephyl::nn
