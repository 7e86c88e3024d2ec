#include "platform/accelerator_libraries.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/opencl_loader.h"
#include "platform/system_root.h"

namespace zephyl::accel {
namespace {

constexpr int kFastRpcFlags = RTLD_NOW | RTLD_GLOBAL;

using LoadFunction = void* (*)(const char* name, int flags);
using UnloadFunction = int (*)(void* handle);

// Drops the error text that the dynamic loader keeps for its thread.
template <typename Result>
Result quietly(Result result) {
  dlerror();
  return result;
}

template <typename Slot>
void resolve(void* library, const char* symbol, Slot& slot) {
  slot = reinterpret_cast<Slot>(quietly(dlsym(library, symbol)));
}

struct FastRpcState {
  bool loaded = false;
  void* support = nullptr;
  void* library = nullptr;
  UnloadFunction unload = nullptr;  // set when the support library loaded FastRPC
  FastRpcEntryPoints entryPoints;
};

struct MtkState {
  void* vpu = nullptr;
  void* ionMtk = nullptr;
  void* ion = nullptr;
  MtkEntryPoints entryPoints;
};

// Loading runs at set-up and in tests; the lock keeps a test's reload apart from a lookup.
std::mutex& loadMutex() {
  static std::mutex mutex;
  return mutex;
}
FastRpcState fastRpcState;
MtkState mtkState;

void unloadFastRpcLocked() {
  FastRpcState& state = fastRpcState;
  if (state.library != nullptr) {
    if (state.unload != nullptr) {
      state.unload(state.library);
    } else {
      quietly(dlclose(state.library));
    }
  }
  if (state.support != nullptr) quietly(dlclose(state.support));
  state = {};
}

// A vendor path as this machine keeps it; a bare name is left to the dynamic loader's search.
std::string vendorPath(const char* path) { return platform::systemPath(path); }

void* openMtkLibrary(const char* vendor, const char* bare) {
  void* library = quietly(dlopen(vendorPath(vendor).c_str(), RTLD_NOW));
  return library != nullptr ? library : quietly(dlopen(bare, RTLD_NOW));
}

void closeMtkLocked() {
  MtkState& state = mtkState;
  for (void* library : {state.vpu, state.ionMtk, state.ion}) {
    if (library != nullptr) quietly(dlclose(library));
  }
  state = {};
}

// Every name must resolve, except the version query when it was not asked for.
bool resolveMtk(int flags) {
  MtkState& state = mtkState;
  MtkEntryPoints& table = state.entryPoints;
  bool complete = true;
  const auto take = [&](void* library, const char* symbol, auto& slot, bool wanted) {
    if (!complete || !wanted) return;
    resolve(library, symbol, slot);
    complete = slot != nullptr;
  };
#define ZEPHYL_ACCEL_RESOLVE_VPU(name, symbol, result, parameters) \
  take(state.vpu, symbol, table.name,                              \
       std::string_view(#name) != "getVPUVersion" || (flags & kResolveVpuVersion) != 0);
#define ZEPHYL_ACCEL_RESOLVE_ION(name, symbol, result, parameters) \
  take(state.ion, symbol, table.name, true);
#define ZEPHYL_ACCEL_RESOLVE_ION_MTK(name, symbol, result, parameters) \
  take(state.ionMtk, symbol, table.name, true);
  ZEPHYL_VPU_ENTRY_POINTS(ZEPHYL_ACCEL_RESOLVE_VPU)
  ZEPHYL_ION_ENTRY_POINTS(ZEPHYL_ACCEL_RESOLVE_ION)
  ZEPHYL_ION_MTK_ENTRY_POINTS(ZEPHYL_ACCEL_RESOLVE_ION_MTK)
#undef ZEPHYL_ACCEL_RESOLVE_VPU
#undef ZEPHYL_ACCEL_RESOLVE_ION
#undef ZEPHYL_ACCEL_RESOLVE_ION_MTK
  return complete;
}

}  // namespace

AcceleratorLibraryNames& acceleratorLibraryNames() {
  static AcceleratorLibraryNames names;
  return names;
}

int QenN_LoadFastRpc() {
  std::lock_guard lock(loadMutex());
  FastRpcState& state = fastRpcState;
  if (state.loaded) return 0;
  state = {};
  state.loaded = true;
  const AcceleratorLibraryNames& names = acceleratorLibraryNames();

  // The vendor's libraries are reached through Android's support library where it exists; any
  // failure on that route falls back to a plain dlopen.
  state.support = quietly(dlopen(names.support, kFastRpcFlags));
  if (state.support != nullptr) {
    LoadFunction load = nullptr;
    resolve(state.support, opencl::kLoadFunctionName, load);
    resolve(state.support, opencl::kUnloadFunctionName, state.unload);
    if (load != nullptr) state.library = quietly(load(names.fastRpc, kFastRpcFlags));
  }
  if (state.library == nullptr) {
    state.unload = nullptr;
    state.library = quietly(dlopen(names.fastRpc, kFastRpcFlags));
  }
  if (state.library != nullptr) {
#define ZEPHYL_ACCEL_RESOLVE(name, result, parameters) \
  resolve(state.library, #name, state.entryPoints.name);
    ZEPHYL_FASTRPC_ENTRY_POINTS(ZEPHYL_ACCEL_RESOLVE)
#undef ZEPHYL_ACCEL_RESOLVE
  }
  if (state.entryPoints.remote_handle_open == nullptr ||
      state.entryPoints.rpcmem_alloc == nullptr) {
    unloadFastRpcLocked();
    return -1;
  }
  return 0;
}

void QenN_UnloadFastRpc() {
  std::lock_guard lock(loadMutex());
  if (fastRpcState.loaded) unloadFastRpcLocked();
}

bool fastRpcLoaded() { return fastRpcState.loaded; }

const FastRpcEntryPoints& fastRpc() { return fastRpcState.entryPoints; }

int QenN_LoadMtkLibs(int flags) {
  std::lock_guard lock(loadMutex());
  closeMtkLocked();
  const AcceleratorLibraryNames& names = acceleratorLibraryNames();
  MtkState& state = mtkState;
  state.vpu = openMtkLibrary(names.vendorVpu, names.vpu);
  state.ionMtk = state.vpu ? openMtkLibrary(names.vendorIonMtk, names.ionMtk) : nullptr;
  state.ion = state.ionMtk ? quietly(dlopen(names.ion, RTLD_NOW)) : nullptr;
  if (state.ion == nullptr || !resolveMtk(flags)) {
    closeMtkLocked();
    return -1;
  }
  return 0;
}

int QenN_UnloadMtkLibs() {
  std::lock_guard lock(loadMutex());
  closeMtkLocked();
  return 0;
}

bool mtkLoaded() { return mtkState.ion != nullptr; }

const MtkEntryPoints& mtk() { return mtkState.entryPoints; }

namespace detail {

void traceArgument(const void* pointer, bool first) {
  std::printf("%s%p", first ? " " : ", ", pointer);
}

void traceArgument(long long value, bool first) {
  std::printf("%s%lld", first ? " " : ", ", value);
}

void traceEnd(const char* /*name*/, long long result) { std::printf(", res = %lld\n", result); }

void traceEnd(const char* /*name*/, const void* result) { std::printf(", res = %p\n", result); }

void traceEnd(const char* /*name*/) { std::printf("\n"); }

}  // namespace detail

}  // namespace zephyl::accel
