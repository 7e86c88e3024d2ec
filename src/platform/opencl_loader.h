// The OpenCL driver, loaded at run time.
//
// Nothing links against OpenCL, so the library loads on a device without it. Each user (the burst
// fusion, the inference engine) opens the driver, resolves a table of its own and calls through
// forwarders that it generates from the one list below:
//
//   struct MyTable {
//     static const opencl::EntryPoints* entryPoints();  // may be null
//     static void reportMissing(const char* name);
//   };
//   #define FORWARD(name) ZEPHYL_OPENCL_FORWARDER(MyTable, name)
//   ZEPHYL_OPENCL_ENTRY_POINTS(FORWARD)
//
// Within that namespace clFinish(queue) then means the forwarder, with the very same parameters.
#pragma once

#define CL_TARGET_OPENCL_VERSION 210
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include <CL/cl.h>
#include <CL/cl_ext.h>

#include <type_traits>

// A Qualcomm extension that the Khronos headers do not declare.
extern "C" cl_mem clCreateBufferFromImageQCOM(cl_mem image, cl_mem_flags flags, cl_int* error);

// clang-format off
#define ZEPHYL_OPENCL_ENTRY_POINTS(X)                                                              \
  X(clGetPlatformIDs) X(clGetPlatformInfo) X(clGetDeviceIDs) X(clGetDeviceInfo) X(clReleaseDevice) \
  X(clCreateContext) X(clReleaseContext)                                                           \
  X(clCreateCommandQueue) X(clCreateCommandQueueWithProperties) X(clReleaseCommandQueue)           \
  X(clCreateProgramWithSource) X(clCreateProgramWithBinary) X(clCreateProgramWithIL)               \
  X(clBuildProgram) X(clReleaseProgram) X(clGetProgramInfo) X(clGetProgramBuildInfo)               \
  X(clCreateKernel) X(clSetKernelArg) X(clEnqueueNDRangeKernel) X(clReleaseKernel)                 \
  X(clCreateBuffer) X(clCreateSubBuffer) X(clCreateImage) X(clCreateImage2D) X(clReleaseMemObject) \
  X(clSetMemObjectDestructorCallback)                                                              \
  X(clEnqueueMapBuffer) X(clEnqueueMapImage) X(clEnqueueUnmapMemObject)                            \
  X(clEnqueueWriteBuffer) X(clEnqueueReadBuffer)                                                   \
  X(clEnqueueWriteBufferRect) X(clEnqueueReadBufferRect)                                           \
  X(clEnqueueWriteImage) X(clEnqueueReadImage)                                                     \
  X(clEnqueueCopyBuffer) X(clEnqueueCopyBufferRect) X(clEnqueueCopyImage)                          \
  X(clEnqueueCopyBufferToImage) X(clGetImageInfo)                                                  \
  X(clCreateSampler) X(clCreateSamplerWithProperties)                                              \
  X(clSVMAlloc) X(clSVMFree) X(clEnqueueSVMFree) X(clEnqueueSVMMap) X(clEnqueueSVMUnmap)           \
  X(clSetKernelArgSVMPointer)                                                                      \
  X(clWaitForEvents) X(clReleaseEvent) X(clGetEventInfo) X(clGetEventProfilingInfo)                \
  X(clGetKernelWorkGroupInfo) X(clFlush) X(clFinish)                                               \
  X(clGetDeviceImageInfoQCOM) X(clCreateBufferFromImageQCOM)
// clang-format on

namespace zephyl::opencl {

// One slot for each entry point; null where the driver lacks it.
struct EntryPoints {
#define ZEPHYL_OPENCL_SLOT(name) decltype(&::name) name = nullptr;
  ZEPHYL_OPENCL_ENTRY_POINTS(ZEPHYL_OPENCL_SLOT)
#undef ZEPHYL_OPENCL_SLOT
};

// The handles that a user keeps between opening and closing; either may be null.
struct Libraries {
  void* support = nullptr;  // Android's gateway to the vendor partition, where there is one
  void* driver = nullptr;
};

inline constexpr const char* kLoadFunctionName = "android_load_sphal_library";
inline constexpr const char* kUnloadFunctionName = "android_unload_sphal_library";

enum class OpenResult { kOpened, kNoLoadFunction, kNoUnloadFunction, kNoDriver };

// Opens the driver through the support library if that exists, else directly. Logs nothing. After
// a failure the support library may still be open, so close in every case.
OpenResult openLibraries(Libraries& libraries);

EntryPoints resolveEntryPoints(void* driver);

// Close the driver first. Both return 0 on success, and for a null handle.
int closeDriver(const Libraries& libraries);
int closeSupport(const Libraries& libraries);

// The files that openLibraries looks for. Tests name others to play another system.
struct LibraryNames {
  const char* support = "libvndksupport.so";
  const char* driver = "libOpenCL.so";
  const char* versionedDriver = "libOpenCL.so.1";  // Linux without the development package
};
LibraryNames& libraryNames();

template <auto Slot, typename Function = std::remove_cvref_t<decltype(EntryPoints().*Slot)>>
struct Interceptor;

// When set, every user's calls of this entry point go here instead, with the driver's function in
// front of the arguments. For tests; see tests/support/opencl_faults.h.
template <auto Slot, typename Result, typename... Args>
struct Interceptor<Slot, Result (*)(Args...)> {
  static inline Result (*function)(Result (*driver)(Args...), Args...) = nullptr;
};

template <typename Table, auto Slot,
          typename Function = std::remove_cvref_t<decltype(EntryPoints().*Slot)>>
struct Forwarder;

// Calls an entry point through a user's table. Without it the result is CL_INVALID_VALUE, null or
// nothing, and an error parameter stays unwritten.
template <typename Table, auto Slot, typename Result, typename... Args>
struct Forwarder<Table, Slot, Result (*)(Args...)> {
  const char* name;

  Result operator()(Args... args) const {
    const EntryPoints* table = Table::entryPoints();
    if (table == nullptr || table->*Slot == nullptr) {
      Table::reportMissing(name);
      if constexpr (std::is_same_v<Result, cl_int>) {
        return CL_INVALID_VALUE;
      } else {
        return Result();
      }
    }
    const auto interceptor = Interceptor<Slot>::function;
    return interceptor ? interceptor(table->*Slot, args...) : (table->*Slot)(args...);
  }
};

}  // namespace zephyl::opencl

#define ZEPHYL_OPENCL_FORWARDER(Table, name)                                                      \
  inline constexpr ::zephyl::opencl::Forwarder<Table, &::zephyl::opencl::EntryPoints::name> name{ \
      #name};
