// Has this machine's OpenCL device pass for a phone's GPU, and holds the runtime on it.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nn/gpu/opencl/runtime.h"
#include "support/opencl_faults.h"

namespace zephyl::nn::test {

using Cl = opencl::EntryPoints;
using zephyl::test::ScopedOpenClFailure;
using zephyl::test::ScopedOpenClHook;

// The hooks are members, so they stand before the constructor's body acquires the runtime, and the
// destructor's body releases it before they are taken down. texts_ is declared ahead of them
// because the device hook reads it.
class DisguisedDevice {
 public:
  DisguisedDevice(const std::string& vendor, const std::string& version,
                  const std::string& extensions = "", std::optional<OclMemoryMode> mode = {})
      : texts_{{CL_DEVICE_VENDOR, vendor},
               {CL_DEVICE_VERSION, version},
               {CL_DEVICE_EXTENSIONS, extensions}} {
    OclRuntime::instance().forceMemoryMode(mode);
    OclRuntimeAcquire();
  }
  ~DisguisedDevice() { OclRuntimeRelease(); }

  // The hints that the runtime gave, which the real driver never sees.
  std::vector<int64_t> contextHints;
  std::vector<int64_t> queueHints;

 private:
  std::map<cl_device_info, std::string> texts_;

  ScopedOpenClHook<&Cl::clGetDeviceInfo> info_{
      [this](auto driver, auto device, auto what, size_t size, void* value, size_t* sizeOut) {
        if (what == CL_DEVICE_TYPE) {
          *static_cast<cl_device_type*>(value) = CL_DEVICE_TYPE_GPU;
        } else if (!texts_.contains(what)) {
          return driver(device, what, size, value, sizeOut);
        } else if (value != nullptr) {
          // A null value asks for the length alone, terminator included: 9 for "QUALCOMM".
          // Otherwise strncpy zero-fills what the text leaves of size, and adds no terminator if
          // the text fills it.
          std::strncpy(static_cast<char*>(value), texts_[what].c_str(), size);
        } else {
          *sizeOut = texts_[what].size() + 1;
        }
        return CL_SUCCESS;
      }};
  // Keys and values land in one flat run, up to the first 0, which ends the list. A null list is
  // taken as empty here, while the queue's hook needs a list.
  ScopedOpenClHook<&Cl::clCreateContext> context_{[this](auto driver, auto hints, auto... rest) {
    while (hints != nullptr && *hints != 0) contextHints.push_back(*hints++);
    return driver(nullptr, rest...);
  }};
  ScopedOpenClHook<&Cl::clCreateCommandQueueWithProperties> queue_{
      [this](auto driver, auto context, auto device, auto hints, auto error) {
        while (*hints != 0) queueHints.push_back(static_cast<int64_t>(*hints++));
        return driver(context, device, nullptr, error);
      }};
};

}  // namespace zephyl::nn::test
