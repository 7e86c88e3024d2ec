#include "nn/gpu/opencl/kivo_ocl.h"

#include "nn/gpu/opencl/runtime.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {

Result Kivo_Ocl_Init() {
  return OclRuntime::instance().init() ? Result::kOk : Result::kOpenClFailed;
}

Result Kivo_Ocl_Uninit() {
  OclRuntime::instance().uninit();
  return Result::kOk;
}

cl_platform_id Kivo_Ocl_GetPlatform() { return OclRuntime::instance().platform(); }

cl_device_id Kivo_Ocl_GetDevice() { return OclRuntime::instance().device(); }

cl_context Kivo_Ocl_GetContext() { return OclRuntime::instance().context(); }

cl_command_queue Kivo_Ocl_GetQueue() { return OclRuntime::instance().queue(); }

cl_mem Kivo_Ocl_GetTensorMem(const QenN_Tensor* tensor) {
  OclData* data = tensor != nullptr ? oclDataOf(*tensor) : nullptr;
  return data != nullptr ? data->getBufferMem() : nullptr;
}

uint32_t Kivo_Ocl_GetTensorSize(const QenN_Tensor* tensor) { return OclTensorGetSize(tensor); }

uint32_t Kivo_Ocl_GetTensorRowPitch(const QenN_Tensor* tensor) {
  return OclTensorGetRowPitch(tensor);
}

uint32_t Kivo_Ocl_GetTensorSlicePitch(const QenN_Tensor* tensor) {
  return OclTensorGetSlicePitch(tensor);
}

}  // namespace zephyl::nn
