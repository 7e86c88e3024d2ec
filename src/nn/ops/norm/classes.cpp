/*
 * Gathers the layer classes of the normalisation, softmax, reduction and arg operations, with the
 * classes that run them on the CPU, OpenCL and Vulkan, into one list for the caller. It computes
 * nothing itself; a class is added by including its header and naming it here.
 */
#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/families.h"
#include "nn/ops/norm/argmax.h"
#include "nn/ops/norm/argmax_vulkan.h"
#include "nn/ops/norm/group_norm_vulkan.h"
#include "nn/ops/norm/instance_norm.h"
#include "nn/ops/norm/instance_norm_opencl.h"
#include "nn/ops/norm/instance_norm_vulkan.h"
#include "nn/ops/norm/inverse.h"
#include "nn/ops/norm/normalize.h"
#include "nn/ops/norm/normalize_nn.h"
#include "nn/ops/norm/normalize_vulkan.h"
#include "nn/ops/norm/reduction.h"
#include "nn/ops/norm/reduction_vulkan.h"
#include "nn/ops/norm/softmax.h"
#include "nn/ops/norm/softmax_quant_vulkan.h"
#include "nn/ops/norm/softmax_vulkan.h"

namespace zephyl::nn {

// Each layer class is followed by the classes that run it. Vulkan classes come in two kinds:
// QenN_GroupNormVkEnv, listed with kOpEnvClass, holds several pipelines and brings its own uninit
// and forward, while the arg reductions, listed with kVkEnvClass, hold a single VkStep and define
// neither. A new Vulkan class needs the wrapper that fits its members.
ClassList normClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_SoftmaxLayer>,
          kCpuEnvClass<QenN_SoftmaxCpuEnv>, kOclEnvClass<QenN_SoftmaxOclEnv>,
          kOpEnvClass<QenN_SoftmaxQuantVkEnv>,
          kVkEnvClass<QenN_SoftmaxVkEnv>,
      kLayerClass<QenN_InstanceNormLayer>,
          kCpuEnvClass<QenN_InstanceNormCpuEnv>, kOclEnvClass<QenN_InstanceNormOclEnv>,
          kOpEnvClass<QenN_InstanceNormVkEnv>,
          kOclEnvClass<QenN_LayerNormOclEnv>,
      kLayerClass<QenN_GroupNormLayer>,
          kOclEnvClass<QenN_GroupNormOclEnv>,
          kOpEnvClass<QenN_GroupNormVkEnv>,
      kLayerClass<QenN_InstanceNormMadLayer>,
          kOclEnvClass<QenN_InstanceNormMadOclEnv>, kOpEnvClass<QenN_InstanceNormMadVkEnv>,
      kLayerClass<QenN_NormalizeLayer>,
          kCpuEnvClass<QenN_NormalizeCpuEnv>, kVkEnvClass<QenN_NormalizeVkEnv>,
      kLayerClass<QenN_UnnormalizeLayer>,
          kVkEnvClass<QenN_UnnormalizeVkEnv>,
      kLayerClass<QenN_NormalizeNNLayer>,
          kCpuEnvClass<QenN_NormalizeNNCpuEnv>, kOclEnvClass<QenN_NormalizeNNOclEnv>,
      kLayerClass<QenN_ReductionLayer>,
          kCpuEnvClass<QenN_ReductionCpuEnv>, kOclEnvClass<QenN_ReductionOclEnv>,
          kOpEnvClass<QenN_ReductionVkEnv>,
      kLayerClass<QenN_ArgmaxLayer>,
          kCpuEnvClass<QenN_ArgMaxCpuEnv>, kOclEnvClass<QenN_ArgmaxOclEnv>,
          kVkEnvClass<QenN_ArgmaxVkEnv>,
      kLayerClass<QenN_ArgminLayer>,
          kOclEnvClass<QenN_ArgminOclEnv>, kVkEnvClass<QenN_ArgMinVkEnv>,
      kLayerClass<QenN_InverseLayer>>();
  // clang-format on
}

}  // namespace zephyl::nn
