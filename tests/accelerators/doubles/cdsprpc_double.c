/* FastRPC's shared-memory allocator as a phone's library offers it: each buffer is a file that
 * another address space could map, here an anonymous file. No remote domain is served: the remote
 * calls exist and refuse. Built without the allocator, it plays a library that lacks one. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "control.h"

enum { kMaxBuffers = 4096, kRefused = -1 };

struct Buffer {
  void* address;
  int size;
  int descriptor;
};

static struct Buffer buffers[kMaxBuffers];
static int failAt;
static int calls;

void double_fail_call(int n) { failAt = n > 0 ? calls + n : 0; }
int double_calls(void) { return calls; }

int double_live(void) {
  int live = 0;
  for (int i = 0; i < kMaxBuffers; ++i) live += buffers[i].address != NULL;
  return live;
}

static struct Buffer* find(void* address) {
  for (int i = 0; i < kMaxBuffers; ++i) {
    if (address != NULL && buffers[i].address == address) return &buffers[i];
  }
  return NULL;
}

#ifndef WITHOUT_ALLOCATOR
void* rpcmem_alloc(int heap, uint32_t flags, int size) {
  (void)heap;
  (void)flags;
  if (++calls == failAt || size <= 0) return NULL;
  struct Buffer* slot = find(NULL);
  for (int i = 0; i < kMaxBuffers && slot == NULL; ++i) {
    if (buffers[i].address == NULL) slot = &buffers[i];
  }
  if (slot == NULL) return NULL;
  const int descriptor = memfd_create("rpcmem", MFD_CLOEXEC);
  if (descriptor < 0) return NULL;
  void* address = MAP_FAILED;
  if (ftruncate(descriptor, size) == 0) {
    address = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  }
  if (address == MAP_FAILED) {
    close(descriptor);
    return NULL;
  }
  slot->address = address;
  slot->size = size;
  slot->descriptor = descriptor;
  return address;
}
#endif

void rpcmem_free(void* address) {
  struct Buffer* buffer = find(address);
  if (buffer == NULL) return;
  munmap(buffer->address, (size_t)buffer->size);
  close(buffer->descriptor);
  buffer->address = NULL;
}

int rpcmem_to_fd(void* address) {
  const struct Buffer* buffer = find(address);
  return buffer ? buffer->descriptor : -1;
}

/* No domain answers. */
int remote_handle_open(const char* name, uint32_t* handle) {
  (void)name;
  (void)handle;
  return kRefused;
}
int remote_handle64_open(const char* name, uint64_t* handle) {
  (void)name;
  (void)handle;
  return kRefused;
}
