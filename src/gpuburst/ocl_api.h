// This folder's way into OpenCL: its table of entry points, its forwarders and its log.
//
// Inside zephyl::gpuburst every cl function is a forwarder. One whose slot is empty logs that and
// returns CL_INVALID_VALUE or null.
#pragma once

#include "platform/opencl_loader.h"

namespace zephyl::gpuburst {

[[gnu::format(printf, 1, 2)]] void logInfo(const char* format, ...);

// Logs a code other than 0 under the name of what failed, and passes it on.
cl_int logFailure(const char* what, cl_int code);

// Opens the driver and fills the process-wide table: 0, or -1 after logging why not. Unload in
// either case.
int LoadOpenCLLibrary(void** support, void** driver);

// The result of the last handle closed. The table stays filled for other users.
int UnloadOpenCLLibrary(void* support, void* driver);

struct EntryTable {
  static const opencl::EntryPoints* entryPoints();
  static void reportMissing(const char* name);
};

#define ZEPHYL_GPUBURST_FORWARDER(name) ZEPHYL_OPENCL_FORWARDER(EntryTable, name)
ZEPHYL_OPENCL_ENTRY_POINTS(ZEPHYL_GPUBURST_FORWARDER)
#undef ZEPHYL_GPUBURST_FORWARDER

}  // namespace zephyl::gpuburst
