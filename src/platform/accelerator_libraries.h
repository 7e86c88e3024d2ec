// The accelerators' platform libraries, loaded at run time: FastRPC for the DSP, and where it is
// absent the VPU library and the two ION libraries. Nothing links against them, so the library
// loads on a device that has neither.
//
// Each library's entry points are one list below; the list gives the slot, its resolution and,
// for FastRPC's remote calls, a tracing pass-through. The declarations are our own: they state
// what this library passes, and a platform library is taken to agree with them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>

namespace zephyl::accel {

using RemoteHandle = uint32_t;
using RemoteHandle64 = uint64_t;

// One argument of a remote call: a buffer, or a handle in its first word.
union RemoteArg {
  struct {
    void* data;
    size_t length;
  } buffer;
  uint32_t handle;
};
static_assert(sizeof(RemoteArg) == 16);

using IonHandle = int;

// clang-format off
// X(name, result, parameters): the remote calls, which also get a tracer.
#define ZEPHYL_FASTRPC_REMOTE_CALLS(X)                                                            \
  X(remote_handle_open, int, (const char* name, ::zephyl::accel::RemoteHandle* handle))          \
  X(remote_handle64_open, int, (const char* name, ::zephyl::accel::RemoteHandle64* handle))      \
  X(remote_handle_invoke, int,                                                                  \
    (::zephyl::accel::RemoteHandle handle, uint32_t scalars, ::zephyl::accel::RemoteArg* args))  \
  X(remote_handle64_invoke, int,                                                                \
    (::zephyl::accel::RemoteHandle64 handle, uint32_t scalars, ::zephyl::accel::RemoteArg* args))\
  X(remote_handle_close, int, (::zephyl::accel::RemoteHandle handle))                            \
  X(remote_handle64_close, int, (::zephyl::accel::RemoteHandle64 handle))                        \
  X(remote_handle_control, int, (uint32_t request, void* data, uint32_t length))                \
  X(remote_handle64_control, int,                                                               \
    (::zephyl::accel::RemoteHandle64 handle, uint32_t request, void* data, uint32_t length))     \
  X(remote_session_control, int, (uint32_t request, void* data, uint32_t length))               \
  X(remote_mmap, int, (int descriptor, uint32_t flags, uint32_t address, int size,              \
                       uint32_t* mapped))                                                       \
  X(remote_munmap, int, (uint32_t address, int size))                                           \
  X(remote_register_buf, void, (void* buffer, int size, int descriptor))                        \
  X(remote_register_buf_attr, void, (void* buffer, int size, int descriptor, int attributes))   \
  X(remote_register_dma_handle, int, (int descriptor, uint32_t length))                         \
  X(remote_register_dma_handle_attr, int, (int descriptor, uint32_t length, uint32_t attributes))\
  X(remote_set_mode, int, (uint32_t mode))                                                      \
  X(remote_register_fd, void*, (int descriptor, int size))

// The shared-memory calls, in the order that follows the remote ones.
#define ZEPHYL_FASTRPC_MEMORY_CALLS(X)                                                            \
  X(rpcmem_alloc, void*, (int heap, uint32_t flags, int size))                                   \
  X(rpcmem_free, void, (void* buffer))                                                          \
  X(rpcmem_to_fd, int, (void* buffer))

#define ZEPHYL_FASTRPC_ENTRY_POINTS(X) ZEPHYL_FASTRPC_REMOTE_CALLS(X) ZEPHYL_FASTRPC_MEMORY_CALLS(X)

// X(slot, symbol, result, parameters). The version query is resolved only when asked for.
#define ZEPHYL_VPU_ENTRY_POINTS(X)                                                                \
  X(createInstance, "_ZN9VpuStream14createInstanceEv", void*, ())                                \
  X(getVPUVersion, "_Z13getVPUVersionv", int, ())

#define ZEPHYL_ION_ENTRY_POINTS(X)                                                                \
  X(ion_close, "ion_close", int, (int client))                                                   \
  X(ion_share, "ion_share", int, (int client, ::zephyl::accel::IonHandle handle, int* shared))   \
  X(ion_free, "ion_free", int, (int client, ::zephyl::accel::IonHandle handle))                  \
  X(ion_import, "ion_import", int, (int client, int shared, ::zephyl::accel::IonHandle* handle))

#define ZEPHYL_ION_MTK_ENTRY_POINTS(X)                                                            \
  X(ion_alloc_mm, "ion_alloc_mm", int, (int client, size_t length, size_t alignment,             \
                                        unsigned heapMask, ::zephyl::accel::IonHandle* handle))  \
  X(ion_mmap, "ion_mmap", void*, (int client, void* address, size_t length, int protection,      \
                                  int flags, int shared, off_t offset))                          \
  X(ion_munmap, "ion_munmap", int, (int client, void* address, size_t length))                   \
  X(ion_share_close, "ion_share_close", int, (int client, int shared))                           \
  X(mt_ion_open, "mt_ion_open", int, (const char* name))                                         \
  X(ion_cache_sync_flush_all, "ion_cache_sync_flush_all", int, (int client))                     \
  X(ion_custom_ioctl, "ion_custom_ioctl", int, (int client, unsigned command, void* record))
// clang-format on

#define ZEPHYL_ACCEL_SLOT(name, result, parameters) result(*name) parameters = nullptr;
#define ZEPHYL_ACCEL_NAMED_SLOT(name, symbol, result, parameters) \
  ZEPHYL_ACCEL_SLOT(name, result, parameters)

// One slot for each entry point, null where the library lacks it.
struct FastRpcEntryPoints {
  ZEPHYL_FASTRPC_ENTRY_POINTS(ZEPHYL_ACCEL_SLOT)
};

struct MtkEntryPoints {
  ZEPHYL_VPU_ENTRY_POINTS(ZEPHYL_ACCEL_NAMED_SLOT)
  ZEPHYL_ION_ENTRY_POINTS(ZEPHYL_ACCEL_NAMED_SLOT)
  ZEPHYL_ION_MTK_ENTRY_POINTS(ZEPHYL_ACCEL_NAMED_SLOT)
};

#undef ZEPHYL_ACCEL_NAMED_SLOT
#undef ZEPHYL_ACCEL_SLOT

// The files that the loaders open. Tests name others to play another system; /vendor paths are
// read through systemPath.
struct AcceleratorLibraryNames {
  const char* support = "libvndksupport.so";
  const char* fastRpc = "libcdsprpc.so";
  const char* vendorVpu = "/vendor/lib64/libvpu.so";
  const char* vpu = "libvpu.so";
  const char* vendorIonMtk = "/vendor/lib64/libion_mtk.so";
  const char* ionMtk = "libion_mtk.so";
  const char* ion = "libion.so";
};
AcceleratorLibraryNames& acceleratorLibraryNames();

// FastRPC, through the support library's loader where there is one, else by plain dlopen. Both
// give 0 when FastRPC is loaded (also when it already was) and -1 otherwise; a failed load keeps
// nothing open. Only the open and the allocation calls must exist.
int QenN_LoadFastRpc();
void QenN_UnloadFastRpc();
bool fastRpcLoaded();
const FastRpcEntryPoints& fastRpc();  // every slot null unless loaded

// Bit 0 of the flags also resolves the VPU's version query. On any failure whatever was opened is
// closed and every slot cleared, so a half-loaded set is never used.
inline constexpr int kResolveVpuVersion = 1;
int QenN_LoadMtkLibs(int flags);
int QenN_UnloadMtkLibs();
bool mtkLoaded();
const MtkEntryPoints& mtk();

namespace detail {

void traceArgument(const void* pointer, bool first);
void traceArgument(long long value, bool first);
void traceEnd(const char* name, long long result);
void traceEnd(const char* name, const void* result);
void traceEnd(const char* name);

template <auto Slot, typename Function = std::remove_cvref_t<decltype(FastRpcEntryPoints().*Slot)>>
struct Tracer;

template <auto Slot, typename Result, typename... Args>
struct Tracer<Slot, Result (*)(Args...)> {
  const char* name;

  Result operator()(Args... args) const {
    const auto call = fastRpc().*Slot;
    std::printf("%s:", name);
    bool first = true;
    ((traceArgument(asTraced(args), first), first = false), ...);
    if constexpr (std::is_void_v<Result>) {
      if (call != nullptr) call(args...);
      traceEnd(name);
    } else {
      const Result result = call != nullptr ? call(args...) : missing();
      traceEnd(name, asTraced(result));
      return result;
    }
  }

 private:
  static Result missing() {
    if constexpr (std::is_pointer_v<Result>) {
      return nullptr;
    } else {
      return Result(-1);
    }
  }
  template <typename T>
  static auto asTraced(T value) {
    if constexpr (std::is_pointer_v<T>) {
      return static_cast<const void*>(value);
    } else {
      return static_cast<long long>(value);
    }
  }
};

}  // namespace detail

// Tracing pass-throughs of the remote calls, such as vndk_remote_handle64_invoke: each calls the
// loaded entry point (or gives -1, null or nothing without it) and prints its arguments and its
// result as one line.
#define ZEPHYL_ACCEL_TRACER(name, result, parameters) \
  inline constexpr detail::Tracer<&FastRpcEntryPoints::name> vndk_##name{"vndk_" #name};
ZEPHYL_FASTRPC_REMOTE_CALLS(ZEPHYL_ACCEL_TRACER)
#undef ZEPHYL_ACCEL_TRACER

// A tracer's lines carry the name that it stands for.
static_assert(std::string_view(vndk_remote_handle64_invoke.name) == "vndk_remote_handle64_invoke");

}  // namespace zephyl::accel
