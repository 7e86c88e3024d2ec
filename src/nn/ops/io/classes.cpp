/*
 * Gathers the OpenCL and Vulkan classes of the input and output operators, and one plain layer
 * class, into a list whose members are fixed by the template arguments.
 */
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/ops/families.h"
#include "nn/ops/io/io_opencl.h"
#include "nn/ops/io/io_vulkan.h"
#include "nn/ops/io/unfix_point.h"

namespace zephyl::nn {

ClassList ioClasses() {
  return classList<kStoredEnvClass<QenN_InputOclEnv>, kStoredEnvClass<QenN_OutputOclEnv>,
                   kLayerClass<QenN_UnfixPointLayer>, kOpEnvClass<QenN_InputVkEnv>,
                   kOpEnvClass<QenN_OutputVkEnv>, kOpEnvClass<QenN_InputQuantVkEnv>,
                   kOpEnvClass<QenN_OutputQuantVkEnv>>();
}

}  // namespace zephyl::nn
