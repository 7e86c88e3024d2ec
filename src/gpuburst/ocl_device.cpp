/*
 * Loads the driver, picks a device, makes a context and a queue for it, and launches kernels
 * there. The constructor takes these steps in order and stops at the first failure, leaving the
 * later handles null, which the destructor tests before it releases them. From then on check()
 * records the first failing code and launch() returns early while one is stored. A launch only
 * enqueues and flushes, so the host has to call finish() or make a blocking transfer before it
 * relies on the results.
 */
#include "gpuburst/ocl_device.h"

#include <vector>

#include "imgcore/status.h"

namespace zephyl::gpuburst {
namespace {

// Asks twice, first for the count and then for the handles; empty if either call fails.
std::vector<cl_platform_id> listPlatforms() {
  cl_uint count = 0;
  if (logFailure("clGetPlatformIDs", clGetPlatformIDs(0, nullptr, &count)) != 0) return {};
  std::vector<cl_platform_id> platforms(count);
  if (logFailure("clGetPlatformIDs", clGetPlatformIDs(count, platforms.data(), nullptr)) != 0) {
    return {};
  }
  return platforms;
}

// Arguments are bound by position. The codes are OR-ed, so 0 means that every one was accepted,
// but two different failures blend: -38 and -51 give -33.
cl_int setArguments(cl_kernel kernel, std::initializer_list<KernelArgument> arguments) {
  cl_int codes = CL_SUCCESS;
  cl_uint index = 0;
  for (const KernelArgument& argument : arguments) {
    codes |= argument.size == 0 ? clSetKernelArgSVMPointer(kernel, index, argument.value)
                                : clSetKernelArg(kernel, index, argument.size, argument.value);
    ++index;
  }
  return codes;
}

}  // namespace

OclDevice::OclDevice() {
  if (LoadOpenCLLibrary(&supportLibrary_, &driverLibrary_) != 0) {
    logInfo("Error: LoadOpenCLLibrary failed.\n");
    error_ = kNotCalled;
    return;
  }
  error_ = chooseDevice();
  if (error_ == CL_SUCCESS) error_ = createQueue();
}

OclDevice::~OclDevice() {
  // Reverse order of creation, with the library last because these calls run inside it.
  if (queue_) logFailure("clReleaseCommandQueue", clReleaseCommandQueue(queue_));
  if (context_) logFailure("clReleaseContext", clReleaseContext(context_));
  if (id_) logFailure("clReleaseDevice", clReleaseDevice(id_));
  if (UnloadOpenCLLibrary(supportLibrary_, driverLibrary_) != 0) {
    logInfo("Error: UnloadOpenCLLibrary failed.\n");
  }
}

cl_int OclDevice::chooseDevice() {
  const std::vector<cl_platform_id> platforms = listPlatforms();
  if (platforms.empty()) {
    logInfo("Error: Getting platforms!\n");
    return CL_INVALID_PLATFORM;
  }
  cl_int code = CL_DEVICE_NOT_FOUND;
  // Every platform is asked for a GPU before any is asked for another device, so a GPU on the
  // second platform wins over a processor on the first. Adding 0u gives both constants the one
  // type that the braced list needs.
  for (const cl_device_type type : {CL_DEVICE_TYPE_GPU + 0u, CL_DEVICE_TYPE_ALL}) {
    for (cl_platform_id platform : platforms) {
      code = clGetDeviceIDs(platform, type, 1, &id_, nullptr);
      if (code == CL_SUCCESS) return code;
    }
  }
  id_ = nullptr;
  return logFailure("clGetDeviceIDs", code);
}

cl_int OclDevice::createQueue() {
  isProcessor_ = number<cl_device_type>(CL_DEVICE_TYPE) == CL_DEVICE_TYPE_CPU;
  cl_int code = kNotCalled;
  context_ = clCreateContext(nullptr, 1, &id_, nullptr, nullptr, &code);
  ZEPHYL_TRY(logFailure("clCreateContext", code));
  code = kNotCalled;
  queue_ = clCreateCommandQueue(context_, id_, 0, &code);
  return logFailure("clCreateCommandQueue", code);
}

std::string OclDevice::text(cl_device_info name) const {
  size_t size = 0;
  if (logFailure("clGetDeviceInfo", clGetDeviceInfo(id_, name, 0, nullptr, &size)) != 0) return {};
  // One zero more than the driver fills, so the text is terminated whatever it writes, and empty
  // if the second call fails.
  std::vector<char> characters(size + 1);
  logFailure("clGetDeviceInfo", clGetDeviceInfo(id_, name, size, characters.data(), nullptr));
  return characters.data();
}

cl_int OclDevice::check(const char* what, cl_int code) {
  if (error_ == CL_SUCCESS) error_ = code;
  return logFailure(what, code);
}

WorkSize OclDevice::chooseGroup(cl_kernel kernel, WorkSize global, WorkSize wish) const {
  if (wish.x == 0) return kAnyGroup;
  size_t limit = 0;
  // If this query fails the limit stays 0, no group fits, and the driver chooses.
  clGetKernelWorkGroupInfo(kernel, id_, CL_KERNEL_WORK_GROUP_SIZE, sizeof limit, &limit, nullptr);
  // A wish of 16 x 16 fits 640 x 480 when the limit is at least 256; a width of 641 rules it out.
  const auto fits = [&](WorkSize group) {
    return global.x % group.x == 0 && global.y % group.y == 0 &&
           static_cast<size_t>(group.x) * group.y <= limit;
  };
  if (fits(wish)) return wish;
  // Left to itself, a processor's driver walks down the columns when the width is a prime.
  const WorkSize row = {global.x, 1};
  // For 641 x 480 the row is 641 x 1, which always divides the range, so the kernel's limit alone
  // decides.
  return isProcessor_ && global.dimensions == 2 && fits(row) ? row : kAnyGroup;
}

void OclDevice::launch(cl_kernel kernel, const char* label, WorkSize global, WorkSize local,
                       std::initializer_list<KernelArgument> arguments) {
  if (error_ != CL_SUCCESS || global.x <= 0 || global.y <= 0) return;
  const auto labelled = [label](const char* function) { return std::string(function) + label; };
  if (check(labelled("clSetKernelArg ").c_str(), setArguments(kernel, arguments)) != 0) return;

  const WorkSize group = chooseGroup(kernel, global, local);
  const size_t globalSize[] = {static_cast<size_t>(global.x), static_cast<size_t>(global.y)};
  const size_t localSize[] = {static_cast<size_t>(group.x), static_cast<size_t>(group.y)};
  // kAnyGroup has an x of 0 and becomes a null local size. With one dimension only the first
  // element of each array is read.
  check(labelled("clEnqueueNDRangeKernel ").c_str(),
        clEnqueueNDRangeKernel(queue_, kernel, global.dimensions, nullptr, globalSize,
                               group.x > 0 ? localSize : nullptr, 0, nullptr, nullptr));
  // Hands the work to the device now rather than at the next blocking call.
  check("clFlush", clFlush(queue_));
}

}  // namespace zephyl::gpuburst
