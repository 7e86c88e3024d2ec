// Programs and kernels from the embedded sources, or from a binary registered for the device.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gpuburst/ocl_device.h"

namespace zephyl::gpuburst {

inline constexpr std::string_view kBuildOptions =
    "-cl-fast-relaxed-math -cl-mad-enable -cl-denorms-are-zero";

struct ProgramSource {
  std::string_view name;
  std::span<const std::string_view> files;  // of kernels/, in order
};

struct ProgramRelease {
  void operator()(cl_program program) const;
};
using OwnedProgram = std::unique_ptr<_cl_program, ProgramRelease>;

struct KernelRelease {
  int index = -1;  // in the fusion's kernel list, for the log
  void operator()(cl_kernel kernel) const;
};
using OwnedKernel = std::unique_ptr<_cl_kernel, KernelRelease>;

// Spares a device, known by its CL_DEVICE_NAME, the compilation of a program. The bytes must stay
// valid; none take the registration back. Call it before the components start.
void registerProgramBinary(const std::string& deviceName, std::string_view programName,
                           std::span<const uint8_t> binary);

// Returns the result of the build; the device hears of a failure too.
cl_int Ocl_BuildProgram(OclDevice& device, const ProgramSource& source, const std::string& options,
                        OwnedProgram& program);

// Null on failure.
OwnedKernel Ocl_getKernel(OclDevice& device, cl_program program, const char* name, int index = -1);

}  // namespace zephyl::gpuburst
