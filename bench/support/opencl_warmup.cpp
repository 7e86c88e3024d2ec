/*
 * Runs one small OpenCL kernel whose work-groups write through the device's whole local memory, so
 * that what the driver sets aside on first use is already resident before anything is measured. It
 * opens the driver, takes the first device of the first platform, builds the kernel, runs it to
 * the end and releases its own objects. The result is true only if the kernel ran.
 */
#include "support/opencl_warmup.h"

#include "platform/opencl_loader.h"

namespace zephyl::bench {
namespace {

// Every work-group fills all the local memory that it may have: where the driver keeps that per
// worker thread, it then becomes resident.
const char* kSource = R"(
__kernel void fill(__global float* v, __local float* scratch, uint count) {
  const size_t own = get_local_id(0);
  for (uint i = own; i < count; i += get_local_size(0)) scratch[i] = (float)i;
  barrier(CLK_LOCAL_MEM_FENCE);
  v[get_global_id(0)] = scratch[own];
}
)";
// A multiple of the group size, giving 16384 groups, enough to occupy many worker threads.
constexpr size_t kItems = size_t{1} << 20;
constexpr size_t kGroup = 64;

}  // namespace

bool warmOpenClDriver() {
  opencl::Libraries libraries;
  if (opencl::openLibraries(libraries) != opencl::OpenResult::kOpened) return false;
  // The driver stays open, as it does for the library: closing it would give its memory back.
  const opencl::EntryPoints cl = opencl::resolveEntryPoints(libraries.driver);
  cl_platform_id platform = nullptr;
  cl_uint platforms = 0;
  if (!cl.clGetPlatformIDs || cl.clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS ||
      platforms == 0) {
    return false;
  }
  cl_device_id device = nullptr;
  cl_uint devices = 0;
  if (cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &devices) != CL_SUCCESS ||
      devices == 0) {
    return false;
  }
  cl_ulong localBytes = 0;
  cl.clGetDeviceInfo(device, CL_DEVICE_LOCAL_MEM_SIZE, sizeof localBytes, &localBytes, nullptr);
  // The local buffer's length in floats: 32768 bytes give 8192. The 64 items of a group share the
  // filling, item 3 writing elements 3, 67, 131 and so on.
  const cl_uint count = static_cast<cl_uint>(localBytes / sizeof(float));
  cl_int error = CL_SUCCESS;
  cl_context context = cl.clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
  if (error != CL_SUCCESS) return false;
  cl_command_queue queue = cl.clCreateCommandQueue(context, device, 0, &error);
  cl_program program = cl.clCreateProgramWithSource(context, 1, &kSource, nullptr, &error);
  bool ran = error == CL_SUCCESS &&
             cl.clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr) == CL_SUCCESS;
  if (ran) {
    cl_kernel kernel = cl.clCreateKernel(program, "fill", &error);
    cl_mem buffer =
        cl.clCreateBuffer(context, CL_MEM_READ_WRITE, kItems * sizeof(float), nullptr, &error);
    // A null value with a size is how OpenCL reserves local memory for an argument. The chain
    // stops at the first failure, and clFinish waits for the kernel, so the memory has been
    // written before the buffer and kernel are released.
    ran = cl.clSetKernelArg(kernel, 0, sizeof buffer, &buffer) == CL_SUCCESS &&
          cl.clSetKernelArg(kernel, 1, count * sizeof(float), nullptr) == CL_SUCCESS &&
          cl.clSetKernelArg(kernel, 2, sizeof count, &count) == CL_SUCCESS &&
          cl.clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &kItems, &kGroup, 0, nullptr,
                                    nullptr) == CL_SUCCESS &&
          cl.clFinish(queue) == CL_SUCCESS;
    cl.clReleaseMemObject(buffer);
    cl.clReleaseKernel(kernel);
  }
  cl.clReleaseProgram(program);
  cl.clReleaseCommandQueue(queue);
  cl.clReleaseContext(context);
  return ran;
}

}  // namespace zephyl::bench
