/*
 * Registers the dense operators by building one class list from template arguments. Each layer is
 * followed by the environments that run it, grouped by indentation: inner product and matmul have
 * CPU, OpenCL and Vulkan entries, axpy a CPU entry alone, and unfold is listed as a layer without
 * an environment.
 */
#include "nn/core/cpu_env.h"
#include "nn/gpu/opencl/ocl_env.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/dense/axpy.h"
#include "nn/ops/dense/inner_product.h"
#include "nn/ops/dense/inner_product_quant_vulkan.h"
#include "nn/ops/dense/inner_product_vulkan.h"
#include "nn/ops/dense/matmul.h"
#include "nn/ops/dense/matmul_vulkan.h"
#include "nn/ops/dense/unfold.h"
#include "nn/ops/families.h"

namespace zephyl::nn {

ClassList denseClasses() {
  // clang-format off
  return classList<
      kLayerClass<QenN_InnerProductLayer>,
          kCpuEnvClass<QenN_InnerProductCpuEnv>, kOclEnvClass<QenN_InnerProductOclEnv>,
          kOpEnvClass<QenN_InnerProductQuantVkEnv>, kOpEnvClass<QenN_InnerProductVkEnv>,
      kLayerClass<QenN_MatMulLayer>,
          kCpuEnvClass<QenN_MatMulCpuEnv>, kOclEnvClass<QenN_MatMulOclEnv>,
          kOpEnvClass<QenN_MatMulVkEnv>,
      kLayerClass<QenN_AxpyLayer>, kCpuEnvClass<QenN_AxpyCpuEnv>,
      kLayerClass<QenN_UnfoldLayer>>();
  // clang-format on
}

}  // namespace zephyl::nn
