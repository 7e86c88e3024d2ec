/*
 * Opens and closes the OpenCL driver through the shared loader and keeps the resolved entry points
 * in one process-wide table, which the forwarders read through EntryTable. A load has to come
 * before the first cl call, since a forwarder finds nothing in its slot until then. The library
 * handles go back to the caller, who hands them to the unload function later, while the table
 * stays behind.
 */
#include "gpuburst/ocl_api.h"

#include <cstdarg>

#include "platform/android_log.h"

namespace zephyl::gpuburst {
namespace {

opencl::EntryPoints slots;

// The two missing-function results differ only in the name printed. For a missing driver, the
// support handle tells which way of opening it was tried.
void logOpenFailure(opencl::OpenResult result, bool hasSupport) {
  if (result != opencl::OpenResult::kNoDriver) {
    const bool lacksLoad = result == opencl::OpenResult::kNoLoadFunction;
    logInfo("Error: dlsym %s not found.\n",
            lacksLoad ? opencl::kLoadFunctionName : opencl::kUnloadFunctionName);
  } else if (hasSupport) {
    logInfo("Error: load libOpenCL.so via vndksupport failed.\n");
  } else {
    logInfo("Error: dlopen libOpenCL.so failed.\n");
  }
}

}  // namespace

void logInfo(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  __android_log_vprint(ANDROID_LOG_INFO, "OPT_CL:", format, arguments);
  va_end(arguments);
}

cl_int logFailure(const char* what, cl_int code) {
  if (code != CL_SUCCESS) logInfo("OpenCL Error: func %s failed! error code = %d.\n", what, code);
  return code;
}

const opencl::EntryPoints* EntryTable::entryPoints() { return &slots; }

void EntryTable::reportMissing(const char* name) {
  logInfo("Error: %s = %p.\n", name, static_cast<void*>(nullptr));
}

int LoadOpenCLLibrary(void** support, void** driver) {
  opencl::Libraries libraries;
  const opencl::OpenResult result = opencl::openLibraries(libraries);
  *support = libraries.support;
  *driver = libraries.driver;
  if (libraries.support == nullptr) logInfo("Info: dlopen libvndksupport.so failed.\n");
  if (result != opencl::OpenResult::kOpened) {
    logOpenFailure(result, libraries.support != nullptr);
    return -1;
  }
  // Reached only with the driver open, so a failed load leaves the table as an earlier one filled
  // it.
  slots = opencl::resolveEntryPoints(libraries.driver);
  return 0;
}

int UnloadOpenCLLibrary(void* support, void* driver) {
  const opencl::Libraries libraries{support, driver};
  int result = opencl::closeDriver(libraries);
  if (result != 0) logInfo("Error: unload libOpenCL.so failed.\n");
  if (support != nullptr) {
    result = opencl::closeSupport(libraries);
    if (result != 0) logInfo("Error: dlclose libvndksupport.so failed.\n");
  }
  return result;
}

}  // namespace zephyl::gpuburst
