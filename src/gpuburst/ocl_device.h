// An OpenCL device with its context and queue, and the one way in which kernels are launched on it.
//
// The device remembers its first failure and launches nothing after it, since a kernel would then
// meet buffers that are missing or unwritten. So a sequence of steps asks error() once, at its end.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "gpuburst/ocl_api.h"

namespace zephyl::gpuburst {

struct WorkSize {
  constexpr WorkSize(int count) : x(count), y(1), dimensions(1) {}
  constexpr WorkSize(int columns, int rows) : x(columns), y(rows), dimensions(2) {}
  int x, y;
  cl_uint dimensions;
};

// The local size that leaves the choice to the driver.
inline constexpr WorkSize kAnyGroup = 0;

struct SvmPointer {
  void* address;
};

template <typename T>
concept KernelValue = std::is_same_v<T, cl_mem> || std::is_same_v<T, cl_int> ||
    std::is_same_v<T, cl_uint> || std::is_same_v<T, cl_float> || std::is_union_v<T>;  // vectors

// Refers to one kernel argument for the length of a launch.
struct KernelArgument {
  template <KernelValue T>
  KernelArgument(const T& argument) : size(sizeof(T)), value(&argument) {}
  KernelArgument(SvmPointer pointer) : size(0), value(pointer.address) {}

  size_t size;  // 0 for shared virtual memory
  const void* value;
};

class OclDevice {
 public:
  // Loads the driver and takes its first GPU or, without one, its first device. See error().
  OclDevice();
  ~OclDevice();
  OclDevice(const OclDevice&) = delete;
  OclDevice& operator=(const OclDevice&) = delete;

  cl_device_id id() const { return id_; }
  cl_context context() const { return context_; }
  cl_command_queue queue() const { return queue_; }
  bool isProcessor() const { return isProcessor_; }

  // Empty, or 0, when the device does not answer.
  std::string text(cl_device_info name) const;
  template <typename T>
  T number(cl_device_info name) const {
    T value = 0;
    clGetDeviceInfo(id_, name, sizeof value, &value, nullptr);
    return value;
  }

  // Logs a code other than 0 under that name and remembers the first. Passes the code on.
  cl_int check(const char* what, cl_int code);
  cl_int error() const { return error_; }
  void clearError() { error_ = CL_SUCCESS; }

  // Sets the arguments, enqueues and flushes; failures are logged with the label. The local size
  // is used where it divides the global one and the kernel allows it; else a processor takes whole
  // rows and any other driver chooses. An empty range does nothing.
  void launch(cl_kernel kernel, const char* label, WorkSize global, WorkSize local,
              std::initializer_list<KernelArgument> arguments);

  // Waits for the queue, also after a failure.
  cl_int finish() { return check("clFinish", clFinish(queue_)); }

 private:
  cl_int chooseDevice();
  cl_int createQueue();
  WorkSize chooseGroup(cl_kernel kernel, WorkSize global, WorkSize wish) const;

  void* supportLibrary_ = nullptr;
  void* driverLibrary_ = nullptr;
  cl_device_id id_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  bool isProcessor_ = false;
  cl_int error_ = CL_SUCCESS;
};

// What a creating call's error starts as: a missing entry point leaves it unwritten.
inline constexpr cl_int kNotCalled = CL_INVALID_VALUE;

}  // namespace zephyl::gpuburst
