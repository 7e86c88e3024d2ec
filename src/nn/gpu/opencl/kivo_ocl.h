// Lends the engine's OpenCL objects to code that runs kernels of its own around a net.
#pragma once

#include <cstdint>

#include "nn/core/result.h"
#include "nn/gpu/opencl/entry_points.h"

namespace zephyl::nn {

struct QenN_Tensor;

// A reference to the runtime. Each call of the first, failed or not, needs one of the second.
Result Kivo_Ocl_Init();
Result Kivo_Ocl_Uninit();

// These take no reference, and give null while nobody holds one.
cl_platform_id Kivo_Ocl_GetPlatform();
cl_device_id Kivo_Ocl_GetDevice();
cl_context Kivo_Ocl_GetContext();
cl_command_queue Kivo_Ocl_GetQueue();

// For the tensors that Kivo_Net_GetInputData and Kivo_Net_GetOutputData hand out: a buffer over the
// elements, its size in bytes and its pitches in elements. In image mode only Qualcomm's driver has
// such a buffer. Null or 0 when there is none.
cl_mem Kivo_Ocl_GetTensorMem(const QenN_Tensor* tensor);
uint32_t Kivo_Ocl_GetTensorSize(const QenN_Tensor* tensor);
uint32_t Kivo_Ocl_GetTensorRowPitch(const QenN_Tensor* tensor);
uint32_t Kivo_Ocl_GetTensorSlicePitch(const QenN_Tensor* tensor);

}  // namespace zephyl::nn
