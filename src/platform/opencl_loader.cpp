/*
 * Opens the OpenCL driver through the support library when that loads, else directly, and looks up
 * its entry points by name. Which handles are set in Libraries records the route taken, and
 * closeDriver picks the matching way to unload from it. The support handle must outlive the
 * driver, because the unload function is looked up in it.
 */
#include "platform/opencl_loader.h"

#include <dlfcn.h>

namespace zephyl::opencl {
namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_GLOBAL;

using LoadFunction = void* (*)(const char* name, int flags);
using UnloadFunction = int (*)(void* handle);

// Passes a result on, having dropped the error text that the dynamic loader keeps for its thread.
template <typename Result>
Result quietly(Result result) {
  // The argument was evaluated before this call, so its own error is the one cleared.
  dlerror();
  return result;
}

template <typename Function>
Function findFunction(void* library, const char* name) {
  return reinterpret_cast<Function>(quietly(dlsym(library, name)));
}

// Linux's dispatch library never unloads the drivers it found, so it has to stay mapped as well.
void* openDirectly(const LibraryNames& names) {
  void* driver = dlopen(names.driver, kOpenFlags | RTLD_NODELETE);
  return quietly(driver ? driver : dlopen(names.versionedDriver, kOpenFlags | RTLD_NODELETE));
}

}  // namespace

LibraryNames& libraryNames() {
  static LibraryNames names;
  return names;
}

OpenResult openLibraries(Libraries& libraries) {
  const LibraryNames& names = libraryNames();
  // Overwrites both handles, so close earlier ones first.
  libraries = {.support = quietly(dlopen(names.support, kOpenFlags)), .driver = nullptr};
  if (libraries.support == nullptr) {
    libraries.driver = openDirectly(names);
  } else {
    const auto load = findFunction<LoadFunction>(libraries.support, kLoadFunctionName);
    if (load == nullptr) return OpenResult::kNoLoadFunction;
    // Checked before loading, so that no driver is opened that closeDriver could not unload.
    if (findFunction<UnloadFunction>(libraries.support, kUnloadFunctionName) == nullptr) {
      return OpenResult::kNoUnloadFunction;
    }
    libraries.driver = quietly(load(names.driver, kOpenFlags));
  }
  return libraries.driver ? OpenResult::kOpened : OpenResult::kNoDriver;
}

EntryPoints resolveEntryPoints(void* driver) {
  EntryPoints table;
// The list's names serve as both slot and symbol; a symbol that is not found leaves its slot null.
#define ZEPHYL_OPENCL_RESOLVE(name) table.name = findFunction<decltype(table.name)>(driver, #name);
  ZEPHYL_OPENCL_ENTRY_POINTS(ZEPHYL_OPENCL_RESOLVE)
#undef ZEPHYL_OPENCL_RESOLVE
  return table;
}

int closeDriver(const Libraries& libraries) {
  if (libraries.driver == nullptr) return 0;
  if (libraries.support == nullptr) return quietly(dlclose(libraries.driver));
  const auto unload = findFunction<UnloadFunction>(libraries.support, kUnloadFunctionName);
  // Reached only for a driver that the support library loaded.
  return unload ? unload(libraries.driver) : -1;
}

int closeSupport(const Libraries& libraries) {
  return libraries.support ? quietly(dlclose(libraries.support)) : 0;
}

}  // namespace zephyl::opencl
