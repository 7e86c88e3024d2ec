/*
 * Gathers the resampling layers and the classes that run them on the CPU, OpenCL and Vulkan into
 * one list for the caller to register. The class templates do the describing, so this code holds
 * no logic of its own.
 */
#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/families.h"
#include "nn/ops/resample/grid_sample_vulkan.h"
#include "nn/ops/resample/resize_bilinear_cpu.h"
#include "nn/ops/resample/resize_bilinear_opencl.h"
#include "nn/ops/resample/resize_bilinear_quant_vulkan.h"
#include "nn/ops/resample/resize_bilinear_vulkan.h"
#include "nn/ops/resample/resize_nearest.h"
#include "nn/ops/resample/resize_nearest_vulkan.h"
#include "nn/ops/resample/upsample.h"

namespace zephyl::nn {

// A layer's entry is followed by those of its back ends, and the coverage is uneven: unpooling has
// just a CPU class, 3D upsampling just an OpenCL one, and grid sampling no CPU one. The quantized
// bilinear Vulkan class goes through kOpEnvClass, unlike the other Vulkan entries.
ClassList resampleClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_ResizeBilinearLayer>,
          kCpuEnvClass<QenN_ResizeBilinearCpuEnv>, kOclEnvClass<QenN_ResizeBilinearOclEnv>,
          kOpEnvClass<QenN_ResizeBilinearQuantVkEnv>,
          kVkEnvClass<QenN_ResizeBilinearVkEnv>,
      kLayerClass<QenN_ResizeNearestNeighborLayer>,
          kCpuEnvClass<QenN_ResizeNearestNeighborCpuEnv>, kOclEnvClass<QenN_ResizeNearestNeighborOclEnv>,
          kVkEnvClass<QenN_ResizeNearestNeighborVkEnv>,
      kLayerClass<QenN_UpsampleLayer>,
          kCpuEnvClass<QenN_UpsampleCpuEnv>, kOclEnvClass<QenN_UpsampleOclEnv>,
      kLayerClass<QenN_Upsample3dLayer>,
          kOclEnvClass<QenN_Upsample3dOclEnv>,
      kLayerClass<QenN_UnpoolingLayer>,
          kCpuEnvClass<QenN_UnpoolingCpuEnv>,
      kLayerClass<QenN_GridSampleLayer>,
          kOclEnvClass<QenN_GridSampleOclEnv>, kVkEnvClass<QenN_GridSampleVkEnv>>();
  // clang-format on
}

}  // namespace zephyl::nn
