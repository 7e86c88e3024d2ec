// Memory that an accelerator maps without a copy, and the process-wide registry of it.
//
// Buffers come from an ION client where the VPU libraries were loaded, and from FastRPC's
// allocator otherwise. The registry maps a buffer's address to its length and sharing descriptor,
// for the families that send descriptors rather than addresses, and does the cache maintenance
// that ION buffers need: host and device see the same bytes only after a flush or an invalidate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl::accel {

inline constexpr int kRegistryEntries = 800;
inline constexpr uint32_t kIonMinimumLength = 256;  // bytes an ION buffer maps at least

// One live buffer. Kept in this process only.
struct DspBufEntry {
  uint64_t address = 0;  // 0: the entry is free
  uint32_t length = 0;   // as asked for
  // ION: descriptor - address, so that a pointer inside maps to descriptor + its offset.
  // FastRPC: 0.
  uint64_t deviceOffset = 0;
  uint32_t inUse = 0;
  uint32_t descriptor = 0;  // ION's share descriptor; FastRPC: the address's low 32 bits
  uint32_t kind = 0;        // 0 dsp_malloc, 1 dsp_malloc_tagged
};
static_assert(sizeof(DspBufEntry) == 40);
static_assert(offsetof(DspBufEntry, deviceOffset) == 16 && offsetof(DspBufEntry, kind) == 32);

// The set-up that runs when the library is loaded: an empty registry, then FastRPC or, only
// where FastRPC is absent, the VPU libraries and an ION client. Tests run it again after the
// tear-down, under other library names.
void QenN_DevMemInit();
void QenN_DevMemExit();

// Null when no provider is loaded, the provider fails or all entries are in use.
void* dsp_malloc(uint32_t length);
void* dsp_malloc_tagged(uint32_t length);
// Null does nothing. An address that the registry does not hold ends the process, as a double
// free() would: the caller's bookkeeping is broken.
void dsp_free(void* address);

// Exact addresses; 0 when the registry holds none.
uint32_t dsp_get_size(const void* address);
uint32_t dsp_get_fd(const void* address);
uint32_t dsp_is_registered(const void* address);
// Any pointer inside a buffer; 0 outside every buffer.
uint64_t dsp_get_mapped(const void* pointer);
uint64_t dsp_get_address(uint64_t mapped);
uint32_t dsp_get_kind(const void* pointer);

// ION only: the host's writes to the device, and the device's writes to the host. The length is
// the registered one, whatever is passed.
void dsp_cache_flush(const void* address, uint32_t length);
void dsp_cache_invalidate(const void* address, uint32_t length);
// Returns once no allocation, release or cache operation is in progress.
void dsp_alloc_barrier();

// A second ION client, for the VPU family's own requests; -1 without the libraries.
int ion_client_open_nn();
int ion_client_close(int client);

// The ION client that the registry allocates from, or 0.
int ionClient();

// The sync record that the ION library's custom call takes.
struct IonSyncRecord {
  uint32_t command = 0;
  uint32_t reserved4 = 0;
  uint32_t handle = 0;
  uint32_t reserved12 = 0;
  uint64_t address = 0;
  uint32_t length = 0;
  uint32_t syncType = 0;  // 1 invalidate, 2 flush
};
static_assert(sizeof(IonSyncRecord) == 32);
static_assert(offsetof(IonSyncRecord, handle) == 8 && offsetof(IonSyncRecord, address) == 16);
static_assert(offsetof(IonSyncRecord, length) == 24 && offsetof(IonSyncRecord, syncType) == 28);

}  // namespace zephyl::accel
