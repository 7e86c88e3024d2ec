// The burst fusion's OpenCL objects: a device of its own and every kernel, ready to launch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "gpuburst/kernel_list.h"
#include "gpuburst/ocl_device.h"
#include "gpuburst/ocl_program.h"

namespace zephyl::gpuburst {

enum Vendor : uint32_t { kUnknownVendor = 0, kIntel = 1, kQualcomm = 4, kArm = 5 };

// Programs are few because a driver's cost is mostly by the program. The two resizes have their
// own, for their build options.
enum Program : int { kMainProgram, kAreaResizeProgram, kLinearResizeProgram, kProgramCount };

struct OclMfContext {
  OclDevice device;
  std::array<OwnedProgram, kProgramCount> programs;
  std::array<OwnedKernel, kKernelCount> kernels;
  Vendor vendor = kUnknownVendor;
  bool importsSharedMemory = false;  // Qualcomm's extension for buffers over ION memory
  uint64_t allocatedBytes = 0;       // a running total that releases do not lower

  void launch(Kernel kernel, WorkSize global, WorkSize local,
              std::initializer_list<KernelArgument> arguments);
};

// Process-wide tallies.
struct OclMfCounts {
  int contexts = 0;  // alive now
  int programs = 0;  // built
  int frames = 0;    // processed
};
OclMfCounts& oclMfCounts();

// Waits for the queue and releases everything. Always returns 0.
int OclContextRelease(OclMfContext* context);

struct ContextRelease {
  void operator()(OclMfContext* context) const { OclContextRelease(context); }
};
using OwnedContext = std::unique_ptr<OclMfContext, ContextRelease>;

// Never null; device.error() tells whether it is usable.
OwnedContext OclContextCreate();

}  // namespace zephyl::gpuburst
