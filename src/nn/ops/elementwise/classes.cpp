#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/elementwise/arithmetic.h"
#include "nn/ops/elementwise/eltwise.h"
#include "nn/ops/elementwise/eltwise_vulkan.h"
#include "nn/ops/elementwise/scale.h"
#include "nn/ops/elementwise/scale_vulkan.h"
#include "nn/ops/elementwise/unary.h"
#include "nn/ops/elementwise/unary_vulkan.h"
#include "nn/ops/families.h"

namespace zephyl::nn {

ClassList elementwiseClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_EltwiseLayer>,
          kCpuEnvClass<QenN_EltwiseCpuEnv>, kOclEnvClass<QenN_EltwiseOclEnv>,
      kLayerClass<QenN_ScaleLayer>,
          kCpuEnvClass<QenN_ScaleCpuEnv>, kOclEnvClass<QenN_ScaleOclEnv>,
          kOclEnvClass<QenN_ScaleOclEnv2>, kOclEnvClass<QenN_ScaleOclEnv3>,
      kLayerClass<QenN_ReluLayer>,
          kCpuEnvClass<QenN_ReluCpuEnv>, kOclEnvClass<QenN_ReluOclEnv>,
          kOclEnvClass<QenN_ReluOclEnv2>,
      kLayerClass<QenN_PReluLayer>,
          kCpuEnvClass<QenN_PReluCpuEnv>, kOclEnvClass<QenN_PReluOclEnv>,
      kLayerClass<QenN_Relu6Layer>, kCpuEnvClass<QenN_Relu6CpuEnv>,
      kLayerClass<QenN_SigmoidLayer>,
          kCpuEnvClass<QenN_SigmoidCpuEnv>, kOclEnvClass<QenN_SigmoidOclEnv>,
      kLayerClass<QenN_TanhLayer>,
          kCpuEnvClass<QenN_TanhCpuEnv>, kOclEnvClass<QenN_TanhOclEnv>,
      kLayerClass<QenN_HardSwishLayer>,
          kCpuEnvClass<QenN_HardSwishCpuEnv>, kOclEnvClass<QenN_HardSwishOclEnv>,
      kLayerClass<QenN_HardSigmoidLayer>,
          kCpuEnvClass<QenN_HardSigmoidCpuEnv>, kOclEnvClass<QenN_HardSigmoidOclEnv>,
      kLayerClass<QenN_EluLayer>, kOclEnvClass<QenN_EluOclEnv>,
      kLayerClass<QenN_ClampLayer>,
          kCpuEnvClass<QenN_ClampCpuEnv>, kOclEnvClass<QenN_ClampOclEnv>,
      kLayerClass<QenN_UnaryInplace24Layer>, kLayerClass<unary_31>,
      kLayerClass<QenN_Unary5d39Layer>, kLayerClass<QenN_Unary49Layer>,
      kLayerClass<unary_53>, kLayerClass<QenN_Unary5d62Layer>,
      kLayerClass<QenN_Unary5d72Layer>, kLayerClass<QenN_Unary5d106Layer>,
      kLayerClass<unary5d_115>, kLayerClass<QenN_Unary5d127Layer>,
      kLayerClass<QenN_EqualSelectLayer>,
          kCpuEnvClass<QenN_EqualSelectCpuEnv>, kOclEnvClass<QenN_EqualSelectOclEnv>,
      kLayerClass<QenN_ChannelMaxMaskLayer>, kCpuEnvClass<QenN_ChannelMaxMaskCpuEnv>,
      kLayerClass<QenN_MathLayer>, kOclEnvClass<QenN_MathOclEnv>,
      kLayerClass<QenN_Ternary54Layer>, kLayerClass<QenN_FloatOnly55Layer>,
      kCpuEnvClass<max_select_norm>, kOclEnvClass<QenN_MaxSelectNormOclEnv>,
      kLayerClass<QenN_Binary103Layer>, kLayerClass<QenN_Binary110Layer>,
      kLayerClass<QenN_BinaryParamC113Layer>, kLayerClass<QenN_Nary128Layer>,
      kCpuEnvClass<QenN_Eltwise5DCpuEnv>,
      kVkEnvClass<QenN_EltwiseVkEnv>, kVkEnvClass<QenN_EltwiseQuantVkEnv>,
      kVkEnvClass<QenN_ScaleVkEnv>, kVkEnvClass<QenN_PReluVkEnv>, kVkEnvClass<QenN_Relu6VkEnv>,
      kVkEnvClass<QenN_TanhVkEnv>, kVkEnvClass<QenN_SigmoidVkEnv>,
      kVkEnvClass<QenN_SigmoidQuantVkEnv>, kVkEnvClass<QenN_HardSwishVkEnv>,
      kVkEnvClass<QenN_EluVkEnv>, kVkEnvClass<QenN_ClampVkEnv>, kVkEnvClass<QenN_MathVkEnv>>();
  // clang-format on
}

}  // namespace zephyl::nn
