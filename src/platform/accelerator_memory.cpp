#include "platform/accelerator_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/accelerator_libraries.h"

namespace zephyl::accel {
namespace {

constexpr int kRpcSystemHeap = 25;
constexpr uint32_t kRpcCached = 1;
constexpr size_t kIonAlignment = 64;
constexpr unsigned kIonHeapMask = 3;
constexpr uint32_t kSyncInvalidate = 1;
constexpr uint32_t kSyncFlush = 2;
constexpr uint32_t kKindPlain = 0;
constexpr uint32_t kKindTagged = 1;

// Taken in this order: the allocator lock for a whole allocation, release or cache operation,
// the registry lock inside it for each look at the entries.
std::mutex allocatorLock;
std::mutex registryLock;
std::array<DspBufEntry, kRegistryEntries> registry{};
int ionClientDescriptor = 0;

struct IonBuffer {
  void* address = nullptr;
  int descriptor = 0;
};

uint32_t ionLength(uint32_t length) { return std::max(length, kIonMinimumLength); }

void releaseIon(int client, IonHandle handle) {
  if (mtk().ion_free(client, handle) != 0) std::puts("ion free fail");
}

std::optional<IonBuffer> allocateIon(uint32_t length) {
  const MtkEntryPoints& ion = mtk();
  const int client = ionClientDescriptor;
  const uint32_t mapped = ionLength(length);
  IonHandle handle = 0;
  if (ion.ion_alloc_mm(client, mapped, kIonAlignment, kIonHeapMask, &handle) != 0) {
    std::printf("fail to get ion buffer handle (drv_h=0x%x, len=%d)\n", client, mapped);
    return std::nullopt;
  }
  int descriptor = 0;
  if (ion.ion_share(client, handle, &descriptor) != 0) {
    std::puts("fail to get ion buffer share handle");
    releaseIon(client, handle);
    return std::nullopt;
  }
  void* address =
      ion.ion_mmap(client, nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  // A descriptor of 0 cannot be told from none; such a buffer is given back as well.
  if (address == nullptr || address == MAP_FAILED || descriptor == 0) {
    std::puts("fail to get buffer virtual address");
    if (address != nullptr && address != MAP_FAILED) ion.ion_munmap(client, address, mapped);
    ion.ion_share_close(client, descriptor);
    releaseIon(client, handle);
    return std::nullopt;
  }
  return IonBuffer{address, descriptor};
}

void freeIon(uint32_t length, int descriptor, void* address) {
  const MtkEntryPoints& ion = mtk();
  const int client = ionClientDescriptor;
  IonHandle handle = 0;
  if (ion.ion_import(client, descriptor, &handle) != 0) {
    std::puts("fail to get import share buffer fd");
    return;
  }
  // The import took a reference of its own.
  if (ion.ion_free(client, handle) != 0) {
    std::puts("fail to free ion buffer (free ion_import ref cnt)");
  }
  if (ion.ion_munmap(client, address, ionLength(length)) != 0) {
    ion.ion_free(client, handle);
    std::puts("fail to get unmap virtual memory");
    return;
  }
  if (ion.ion_share_close(client, descriptor) != 0) {
    std::puts("fail to close share buffer fd");
    return;
  }
  if (ion.ion_free(client, handle) != 0) {
    std::puts("fail to free ion buffer (free ion_alloc_mm ref cnt)");
  }
}

// Under the registry lock: the entry in use at exactly this address, or null.
DspBufEntry* entryAt(const void* address) {
  const auto wanted = reinterpret_cast<uint64_t>(address);
  for (DspBufEntry& entry : registry) {
    if (entry.inUse == 1 && entry.address == wanted) return &entry;
  }
  return nullptr;
}

// Under the registry lock: the entry in use whose range holds the value, or null.
template <class Start>
const DspBufEntry* entryHolding(uint64_t value, Start start) {
  for (const DspBufEntry& entry : registry) {
    if (entry.inUse != 1) continue;
    const uint64_t first = start(entry);
    if (value >= first && value - first < entry.length) return &entry;
  }
  return nullptr;
}

void* allocate(uint32_t length, uint32_t kind) {
  std::lock_guard allocation(allocatorLock);
  DspBufEntry made{.length = length, .inUse = 1, .kind = kind};
  if (ionClientDescriptor != 0) {
    const std::optional<IonBuffer> buffer = allocateIon(length);
    if (!buffer) return nullptr;
    made.address = reinterpret_cast<uint64_t>(buffer->address);
    made.descriptor = static_cast<uint32_t>(buffer->descriptor);
    made.deviceOffset = made.descriptor - made.address;
  } else {
    if (fastRpc().rpcmem_alloc == nullptr) return nullptr;
    if (length == 0 && kind == kKindPlain) std::puts("[QenKivo]\tdsp_malloc size = 0");
    void* buffer = fastRpc().rpcmem_alloc(kRpcSystemHeap, kRpcCached, static_cast<int>(length));
    if (buffer == nullptr) return nullptr;
    made.address = reinterpret_cast<uint64_t>(buffer);
    made.descriptor = static_cast<uint32_t>(made.address);
  }

  {
    std::lock_guard lookup(registryLock);
    const auto free = std::find_if(registry.begin(), registry.end(),
                                   [](const DspBufEntry& entry) { return entry.inUse != 1; });
    if (free != registry.end()) {
      *free = made;
      return reinterpret_cast<void*>(made.address);
    }
  }
  // Every entry is in use: the buffer could never be found again.
  auto* address = reinterpret_cast<void*>(made.address);
  if (ionClientDescriptor != 0) {
    freeIon(length, static_cast<int>(made.descriptor), address);
  } else if (fastRpc().rpcmem_free != nullptr) {
    fastRpc().rpcmem_free(address);
  }
  return nullptr;
}

void syncCache(const void* address, uint32_t type) {
  std::lock_guard allocation(allocatorLock);
  if (ionClientDescriptor == 0) return;
  DspBufEntry found;
  {
    std::lock_guard lookup(registryLock);
    const DspBufEntry* entry = entryAt(address);
    // An unknown address has no descriptor to sync through.
    if (entry == nullptr) return;
    found = *entry;
  }
  const MtkEntryPoints& ion = mtk();
  IonHandle handle = 0;
  if (ion.ion_import(ionClientDescriptor, static_cast<int>(found.descriptor), &handle) != 0) return;
  IonSyncRecord record{.handle = static_cast<uint32_t>(handle),
                       .address = found.address,
                       .length = found.length,
                       .syncType = type};
  ion.ion_custom_ioctl(ionClientDescriptor, 0, &record);
  ion.ion_free(ionClientDescriptor, handle);
}

template <class Read>
auto lookUp(Read read) {
  std::lock_guard lookup(registryLock);
  return read();
}

}  // namespace

void QenN_DevMemInit() {
  {
    std::lock_guard lookup(registryLock);
    registry = {};
  }
  if (QenN_LoadFastRpc() == 0) return;
  if (QenN_LoadMtkLibs(0) == 0) {
    ionClientDescriptor = mtk().mt_ion_open("qen_mtk");
    if (ionClientDescriptor < 0) ionClientDescriptor = 0;
  }
}

void QenN_DevMemExit() {
  {
    std::lock_guard lookup(registryLock);
    registry = {};
  }
  if (ionClientDescriptor != 0) {
    mtk().ion_close(ionClientDescriptor);
    ionClientDescriptor = 0;
    QenN_UnloadMtkLibs();
  } else {
    QenN_UnloadFastRpc();
  }
}

namespace {

// Tears the set-up down at exit, or when the library that holds it is unloaded first. A static
// object's destructor is tied to its library, which a handler given to atexit is not everywhere:
// a copy of the engine inside a library that is unloaded early must not leave one behind.
struct TearDownAtExit {
  TearDownAtExit() = default;
  TearDownAtExit(const TearDownAtExit&) = delete;
  TearDownAtExit& operator=(const TearDownAtExit&) = delete;
  ~TearDownAtExit() { QenN_DevMemExit(); }
};

[[gnu::constructor]] void setUpAtLoad() {
  QenN_DevMemInit();
  static const TearDownAtExit tearDown;
}

// After the exit handler this finds nothing left; it matters when the handler never ran.
[[gnu::destructor]] void QenN_DevMemFini() { QenN_UnloadFastRpc(); }

}  // namespace

void* dsp_malloc(uint32_t length) { return allocate(length, kKindPlain); }

void* dsp_malloc_tagged(uint32_t length) { return allocate(length, kKindTagged); }

void dsp_free(void* address) {
  if (address == nullptr) return;
  std::lock_guard allocation(allocatorLock);
  DspBufEntry found;
  {
    std::lock_guard lookup(registryLock);
    const DspBufEntry* entry = entryAt(address);
    if (entry == nullptr) {
      std::fprintf(stderr, "dsp_free: %p was never allocated or is already free\n", address);
      std::abort();
    }
    found = *entry;
  }
  if (ionClientDescriptor != 0) {
    freeIon(found.length, static_cast<int>(found.descriptor), address);
  } else if (fastRpc().rpcmem_free != nullptr) {
    fastRpc().rpcmem_free(address);
  }
  std::lock_guard lookup(registryLock);
  if (DspBufEntry* entry = entryAt(address)) *entry = {};
}

uint32_t dsp_get_size(const void* address) {
  return lookUp([&] {
    const DspBufEntry* entry = entryAt(address);
    return entry ? entry->length : 0U;
  });
}

uint32_t dsp_get_fd(const void* address) {
  return lookUp([&] {
    const DspBufEntry* entry = entryAt(address);
    return entry ? entry->descriptor : 0U;
  });
}

uint32_t dsp_is_registered(const void* address) {
  return lookUp([&] { return entryAt(address) ? 1U : 0U; });
}

uint64_t dsp_get_mapped(const void* pointer) {
  const auto value = reinterpret_cast<uint64_t>(pointer);
  return lookUp([&] {
    const DspBufEntry* entry =
        entryHolding(value, [](const DspBufEntry& held) { return held.address; });
    return entry ? entry->deviceOffset + value : 0U;
  });
}

uint64_t dsp_get_address(uint64_t mapped) {
  return lookUp([&] {
    const DspBufEntry* entry = entryHolding(
        mapped, [](const DspBufEntry& held) { return held.address + held.deviceOffset; });
    return entry ? mapped - entry->deviceOffset : 0U;
  });
}

uint32_t dsp_get_kind(const void* pointer) {
  const auto value = reinterpret_cast<uint64_t>(pointer);
  return lookUp([&] {
    const DspBufEntry* entry =
        entryHolding(value, [](const DspBufEntry& held) { return held.address; });
    return entry ? entry->kind : 0U;
  });
}

void dsp_cache_flush(const void* address, uint32_t /*length*/) { syncCache(address, kSyncFlush); }

void dsp_cache_invalidate(const void* address, uint32_t /*length*/) {
  syncCache(address, kSyncInvalidate);
}

void dsp_alloc_barrier() { std::lock_guard allocation(allocatorLock); }

int ion_client_open_nn() { return mtk().mt_ion_open != nullptr ? mtk().mt_ion_open("Qen_NN") : -1; }

int ion_client_close(int client) {
  if (mtk().ion_close != nullptr) mtk().ion_close(client);
  return 0;
}

int ionClient() { return ionClientDescriptor; }

}  // namespace zephyl::accel
