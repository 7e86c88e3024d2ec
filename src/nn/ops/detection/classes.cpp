#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/detection/detection_output.h"
#include "nn/ops/detection/prior_box.h"
#include "nn/ops/families.h"

namespace zephyl::nn {

ClassList detectionClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_PriorBoxLayer>,
          kCpuEnvClass<QenN_PriorBoxCpuEnv>, kOclEnvClass<QenN_PriorBoxOclEnv>,
      kLayerClass<QenN_DetectionOutputLayer>, kCpuEnvClass<QenN_DetectionOutputCpuEnv>>();
  // clang-format on
}

}  // namespace zephyl::nn
