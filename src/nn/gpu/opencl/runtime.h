// The one OpenCL state of the process: device, context, in-order queue and the built programs.
//
// It is reference-counted. Every acquire, failed or not, is paired with one release; the last
// release tears everything down but the binaries of the programs built from source, so that a
// set-up after that loads them instead of compiling the source again (a capture with faces sets the
// runtime up and tears it down each time). The getters take no lock, so a caller must hold a
// reference, or know of a net that does.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nn/gpu/opencl/device_identity.h"
#include "nn/gpu/opencl/entry_points.h"
#include "nn/gpu/opencl/program_table.h"

namespace zephyl::nn {

struct OclProgramEntry {
  cl_program program = nullptr;
  std::vector<OclKernelAttr> attributes;
};

class OclRuntime {
 public:
  static OclRuntime& instance();

  OclRuntime(const OclRuntime&) = delete;
  // Deletes the instance as the library is unloaded, unless a reference is still held.
  static void releaseIfIdle(OclRuntime* runtime);
  OclRuntime& operator=(const OclRuntime&) = delete;

  // Takes a reference, and sets the runtime up unless it is. After a failure nothing is held but
  // the reference, and the next call tries again.
  bool init();
  // Gives a reference back; does nothing when none is held. Always true.
  bool uninit();

  // Overrides the memory mode that the device would get, from the next set-up on.
  void forceMemoryMode(std::optional<OclMemoryMode> mode);

  // `key` is a base name followed by memorySuffix(). The program is built on the first request,
  // from its registered binary or else from source, and stays valid until the last release. Null
  // when there is no such program or the driver rejects it.
  const OclProgramEntry* getProgram(const std::string& key);

  // "_image" or "_buffer", and "_half" behind it.
  std::string memorySuffix(bool half) const;

  cl_platform_id platform() const { return platform_; }
  cl_device_id device() const { return device_; }
  cl_context context() const { return context_; }
  cl_command_queue queue() const { return queue_; }
  OclVendor vendor() const { return vendor_; }
  bool imageMode() const { return memoryMode_ == OclMemoryMode::kImage; }
  const std::string& gpuTag() const { return gpuTag_; }
  const std::string& programSuffix() const { return programSuffix_; }

 private:
  OclRuntime() = default;

  bool setUp();
  bool selectPlatform(cl_uint index);
  bool selectDevice(cl_uint index);
  bool detectVendor();
  bool createContext();
  bool createQueue();
  void makeGpuTag();
  void tearDown();

  std::optional<std::string> deviceText(cl_device_info what) const;
  bool hasExtension(const char* name) const;
  std::optional<OclProgramEntry> buildProgram(const std::string& key) const;
  std::optional<OclProgramEntry> buildFromSource(const std::string& key) const;
  std::optional<OclProgramEntry> loadBuilt(const std::vector<unsigned char>& binary,
                                           const std::string& options,
                                           const std::string& key) const;
  std::string buildOptions(bool half) const;

  cl_platform_id platform_ = nullptr;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  OclVendor vendor_ = OclVendor::kUnknown;
  OclMemoryMode memoryMode_ = OclMemoryMode::kBuffer;
  bool isProcessor_ = false;
  std::string gpuTag_;
  std::string programSuffix_;
  std::string extensions_;
  std::string driverVersion_;
  std::map<std::string, OclProgramEntry> programs_;
  // What the driver made of each program built from source, by key, options, tag, device name and
  // driver version.
  mutable std::map<std::string, std::vector<unsigned char>> builtBinaries_;

  std::mutex mutex_;  // guards the count, set-up, teardown and the programs
  uint32_t references_ = 0;
  std::optional<OclMemoryMode> forcedMode_;
};

// 0, or -1 on failure.
int OclRuntimeAcquire();
// Always 1.
int OclRuntimeRelease();

// Wait for the queue, or only submit it. 0, or -1 on an error.
int OclFinish();
int OclFlush();

bool OclIsBufferMode();

}  // namespace zephyl::nn
