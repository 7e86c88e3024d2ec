// The engine's own way into the OpenCL driver: ocl::clFinish(queue) and so on, for every entry
// point. While the driver is not loaded, or lacks the function, a call gives CL_INVALID_VALUE, null
// or nothing, and leaves its error parameter unwritten.
//
// Nothing here locks: the runtime loads and unloads under its own mutex.
#pragma once

#include "platform/opencl_loader.h"

namespace zephyl::nn {

// True when the driver is loaded, now or from before. A failure leaves nothing behind.
bool OclLoadLibrary();
// Always true.
bool OclUnloadLibrary();

struct OclEntryTable {
  static const opencl::EntryPoints* entryPoints();  // null while not loaded
  static void reportMissing(const char* /*name*/) {}

  opencl::EntryPoints functions;
  opencl::Libraries libraries;
};

namespace ocl {
#define QENN_OCL_FORWARDER(name) ZEPHYL_OPENCL_FORWARDER(OclEntryTable, name)
ZEPHYL_OPENCL_ENTRY_POINTS(QENN_OCL_FORWARDER)
#undef QENN_OCL_FORWARDER
}  // namespace ocl

}  // namespace zephyl::nn
