/*
 * Turns a named set of embedded OpenCL sources, or a binary registered for the device, into a
 * built program and creates kernels from it. Both kinds of program pass through the same
 * clBuildProgram call, so the caller sees no difference between them. OpenCL result codes are
 * logged at the call, and the two public builders then report them to the device as well. The
 * registry is a static map without a lock, so registration has to finish before builds start
 * reading it.
 */
#include "gpuburst/ocl_program.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/embedded.h"

namespace zephyl {
EmbeddedFiles gpuBurstSources();
}

namespace zephyl::gpuburst {
namespace {

// Serves as both lookup and store, since it returns a reference into the map. An unknown pair is
// inserted with an empty span, which createProgram takes as "no binary".
std::span<const uint8_t>& registeredBinary(const std::string& device, std::string_view program) {
  static std::map<std::pair<std::string, std::string>, std::span<const uint8_t>> binaries;
  return binaries[{device, std::string(program)}];
}

cl_int createProgram(OclDevice& device, const ProgramSource& source, OwnedProgram& program) {
  cl_int code = kNotCalled;
  const std::span<const uint8_t> binary =
      registeredBinary(device.text(CL_DEVICE_NAME), source.name);
  if (!binary.empty()) {
    cl_device_id id = device.id();
    const size_t size = binary.size();
    const uint8_t* bytes = binary.data();
    program.reset(
        clCreateProgramWithBinary(device.context(), 1, &id, &size, &bytes, nullptr, &code));
    // A binary that the driver rejects ends the attempt here; the sources are not tried after it.
    return logFailure("clCreateProgramWithBinary", code);
  }
  // OpenCL gets no lengths with these texts, so it reads each one up to its terminating zero.
  std::vector<const char*> texts;
  for (const std::string_view file : source.files) {
    texts.push_back(findEmbedded(gpuBurstSources(), file)->text().data());
  }
  program.reset(
      clCreateProgramWithSource(device.context(), texts.size(), texts.data(), nullptr, &code));
  return logFailure("clCreateProgramWithSource", code);
}

void logCompilerMessages(const OclDevice& device, cl_program program) {
  size_t size = 0;
  clGetProgramBuildInfo(program, device.id(), CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  // The extra byte stays zero and ends the string, even when the size query yields nothing.
  std::vector<char> messages(size + 1);
  clGetProgramBuildInfo(program, device.id(), CL_PROGRAM_BUILD_LOG, size, messages.data(), nullptr);
  logInfo("%s", messages.data());
}

}  // namespace

void ProgramRelease::operator()(cl_program program) const {
  logFailure("clReleaseProgram", clReleaseProgram(program));
}

void KernelRelease::operator()(cl_kernel kernel) const {
  std::string label = "clReleaseKernel";
  // Index 3 logs as "clReleaseKernel 3"; the default of -1 leaves the number out.
  if (index >= 0) label.append(" ").append(std::to_string(index));
  logFailure(label.c_str(), clReleaseKernel(kernel));
}

void registerProgramBinary(const std::string& deviceName, std::string_view programName,
                           std::span<const uint8_t> binary) {
  registeredBinary(deviceName, programName) = binary;
}

cl_int Ocl_BuildProgram(OclDevice& device, const ProgramSource& source, const std::string& options,
                        OwnedProgram& program) {
  cl_int code = createProgram(device, source, program);
  if (code == CL_SUCCESS) {
    cl_device_id id = device.id();
    code = logFailure("clBuildProgram",
                      clBuildProgram(program.get(), 1, &id, options.c_str(), nullptr, nullptr));
    if (code != CL_SUCCESS) logCompilerMessages(device, program.get());
  }
  return device.check("Ocl_BuildProgram", code);
}

OwnedKernel Ocl_getKernel(OclDevice& device, cl_program program, const char* name, int index) {
  cl_int code = kNotCalled;
  OwnedKernel kernel(clCreateKernel(program, name, &code), {index});
  device.check("Ocl_getKernel", logFailure("clCreateKernel", code));
  return kernel;
}

}  // namespace zephyl::gpuburst
