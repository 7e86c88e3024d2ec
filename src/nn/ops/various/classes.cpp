/*
 * Gathers the OpEnv classes of this family into one list: eight OpenCL ones wrapped by
 * kOclEnvClass, and QenN_NopEnv, the only one wrapped by kStoredEnvClass.
 */
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/families.h"
#include "nn/ops/various/various_opencl.h"

namespace zephyl::nn {

ClassList variousClasses() {
  // clang-format off
  return classList<
      kOclEnvClass<QenN_CostVolumeOclEnv>, kOclEnvClass<QenN_TopKOclEnv>,
      kOclEnvClass<QenN_BilateralSliceApplyOclEnv>, kOclEnvClass<QenN_SoftplusOclEnv>,
      kOclEnvClass<QenN_CompareOclEnv>, kOclEnvClass<QenN_GmanOclEnv>,
      kStoredEnvClass<QenN_NopEnv>,
      kOclEnvClass<QenN_LstmOclEnv>, kOclEnvClass<QenN_MaxSelectOclEnv>>();
  // clang-format on
}

}  // namespace zephyl::nn
