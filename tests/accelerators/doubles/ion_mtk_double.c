/* The vendor's ION library, and the state that its companion library shares. A buffer is an
 * anonymous file reached only through its descriptors; the caller's mapping is a private copy, so
 * what the host writes reaches the buffer only at a flush, and what the device writes reaches the
 * host only at an invalidate. A missed sync shows as stale bytes. */
#define _GNU_SOURCE
#include "ion_state.h"

#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "control.h"

struct IonDouble ionDouble;

void double_fail_call(int n) { ionDouble.failAt = n > 0 ? ionDouble.calls + n : 0; }
int double_calls(void) { return ionDouble.calls; }

int double_live(void) {
  int live = ionDouble.clients;
  for (int i = 0; i < kIonSlots; ++i) {
    live += ionDouble.buffers[i].file >= 0 && ionDouble.buffers[i].references > 0;
    live += ionDouble.maps[i].address != NULL;
    live += ionDouble.shares[i].descriptor > 0;
  }
  return live;
}

struct IonBufferState* ionBuffer(int handle) {
  if (handle < 1 || handle > kIonSlots) return NULL;
  struct IonBufferState* buffer = &ionDouble.buffers[handle - 1];
  return buffer->references > 0 ? buffer : NULL;
}

int ionHandleOfShare(int descriptor) {
  for (int i = 0; i < kIonSlots; ++i) {
    if (descriptor > 0 && ionDouble.shares[i].descriptor == descriptor) {
      return ionDouble.shares[i].handle;
    }
  }
  return 0;
}

static int knownClient(int client) { return ionDouble.clients > 0 && client >= kFirstClient; }

static char lastClientName[32];

int mt_ion_open(const char* name) {
  strncpy(lastClientName, name != NULL ? name : "", sizeof lastClientName - 1);
  return kFirstClient + ionDouble.clients++;
}

const char* ion_double_last_client_name(void) { return lastClientName; }

/* The engine's buffers are 64-byte aligned, from the first two heaps; no other kind is served. */
enum { kAlignment = 64, kHeapMask = 3 };

int ion_alloc_mm(int client, size_t length, size_t alignment, unsigned heapMask, int* handle) {
  if (!knownClient(client) || ++ionDouble.calls == ionDouble.failAt || length == 0 ||
      alignment != kAlignment || heapMask != kHeapMask) {
    return -1;
  }
  for (int i = 0; i < kIonSlots; ++i) {
    struct IonBufferState* buffer = &ionDouble.buffers[i];
    if (buffer->references > 0) continue;
    buffer->file = memfd_create("ion", MFD_CLOEXEC);
    if (buffer->file < 0 || ftruncate(buffer->file, (off_t)length) != 0) return -1;
    buffer->length = length;
    buffer->references = 1;
    *handle = i + 1;
    return 0;
  }
  return -1;
}

void* ion_mmap(int client, void* address, size_t length, int protection, int flags, int shared,
               off_t offset) {
  (void)address;
  (void)protection;
  (void)flags;
  const struct IonBufferState* buffer = ionBuffer(ionHandleOfShare(shared));
  if (!knownClient(client) || buffer == NULL || offset != 0 || length > buffer->length) {
    return MAP_FAILED;
  }
  for (int i = 0; i < kIonSlots; ++i) {
    struct IonMapping* map = &ionDouble.maps[i];
    if (map->address != NULL) continue;
    map->address = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map->address == MAP_FAILED) {
      map->address = NULL;
      return MAP_FAILED;
    }
    map->length = length;
    map->handle = ionHandleOfShare(shared);
    return map->address;
  }
  return MAP_FAILED;
}

static struct IonMapping* mapping(void* address) {
  for (int i = 0; i < kIonSlots; ++i) {
    if (address != NULL && ionDouble.maps[i].address == address) return &ionDouble.maps[i];
  }
  return NULL;
}

size_t ion_double_mapped_length(void* address) {
  const struct IonMapping* map = mapping(address);
  return map ? map->length : 0;
}

int ion_munmap(int client, void* address, size_t length) {
  struct IonMapping* map = mapping(address);
  if (!knownClient(client) || map == NULL || map->length != length) return -1;
  munmap(map->address, map->length);
  memset(map, 0, sizeof *map);
  return 0;
}

int ion_share_close(int client, int shared) {
  for (int i = 0; i < kIonSlots; ++i) {
    if (knownClient(client) && shared > 0 && ionDouble.shares[i].descriptor == shared) {
      close(shared);
      memset(&ionDouble.shares[i], 0, sizeof ionDouble.shares[i]);
      return 0;
    }
  }
  return -1;
}

int ion_cache_sync_flush_all(int client) { return knownClient(client) ? 0 : -1; }

int ion_custom_ioctl(int client, unsigned command, void* argument) {
  struct Sync {
    uint32_t command;
    uint32_t reserved4;
    uint32_t handle;
    uint32_t reserved12;
    uint64_t address;
    uint32_t length;
    uint32_t type;
  } sync;
  _Static_assert(sizeof(struct Sync) == 32, "the record is 32 bytes");
  if (!knownClient(client) || command != 0 || argument == NULL) return -1;
  memcpy(&sync, argument, sizeof sync);
  const struct IonBufferState* buffer = ionBuffer((int)sync.handle);
  const struct IonMapping* map = mapping((void*)(uintptr_t)sync.address);
  if (buffer == NULL || map == NULL || map->handle != (int)sync.handle ||
      sync.length > map->length) {
    return -1;
  }
  ++ionDouble.syncs[sync.type & 3];
  if (sync.type == 2)
    return pwrite(buffer->file, map->address, sync.length, 0) == sync.length ? 0 : -1;
  if (sync.type == 1)
    return pread(buffer->file, map->address, sync.length, 0) == sync.length ? 0 : -1;
  return -1;
}

/* The device's side of a buffer, reached by a share descriptor as a device would. */
long ion_double_device_io(int shared, void* bytes, size_t length, int write) {
  const struct IonBufferState* buffer = ionBuffer(ionHandleOfShare(shared));
  if (buffer == NULL) return -1;
  return write ? pwrite(buffer->file, bytes, length, 0) : pread(buffer->file, bytes, length, 0);
}

int ion_double_syncs(int type) { return ionDouble.syncs[type & 3]; }
