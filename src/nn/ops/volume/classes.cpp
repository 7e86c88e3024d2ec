/*
 * Gathers the layer classes of 3-D convolution and pooling with their CPU and OpenCL environments,
 * plus a Vulkan one for convolution alone, into a single list; a new class needs its header here
 * and an entry.
 */
#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/families.h"
#include "nn/ops/volume/conv3d.h"
#include "nn/ops/volume/conv3d_opencl.h"
#include "nn/ops/volume/conv3d_vulkan.h"
#include "nn/ops/volume/pooling3d.h"
#include "nn/ops/volume/pooling3d_opencl.h"

namespace zephyl::nn {

ClassList volumeClasses() {
  return classList<kLayerClass<QenN_Conv3DLayer>, kCpuEnvClass<QenN_Conv3DCpuEnv>,
                   kOclEnvClass<QenN_Conv3dOclEnv>, kOclEnvClass<QenN_Conv3dWinogradOclEnv>,
                   kLayerClass<QenN_Pooling3DLayer>, kCpuEnvClass<QenN_Pooling3DCpuEnv>,
                   kOclEnvClass<QenN_Pooling3DOclEnv>, kVkEnvClass<QenN_Conv3DVkEnv>>();
}

}  // namespace zephyl::nn
