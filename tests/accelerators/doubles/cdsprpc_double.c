/* FastRPC's shared-memory allocator as a phone's library offers it: each buffer is a file that
 * another address space could map, here an anonymous file. No remote domain is served: the remote
 * calls exist and refuse. Built without the allocator, it plays a library that lacks one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "control.h"

enum { kMaxBuffers = 4096, kRefused = -1 };

union RemoteArgument {
  struct {
    void* data;
    size_t length;
  } buffer;
  uint32_t handle;
};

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

/* The bytes asked for a live buffer, or -1. */
int double_size_of(void* address) {
  const struct Buffer* buffer = find(address);
  return buffer != NULL ? buffer->size : -1;
}

#ifndef WITHOUT_ALLOCATOR
/* The engine's buffers come from the system heap, cached; the double serves no other kind. */
enum { kSystemHeap = 25, kCached = 1 };

void* rpcmem_alloc(int heap, uint32_t flags, int size) {
  if (++calls == failAt || size <= 0 || heap != kSystemHeap || flags != kCached) return NULL;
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

/* The remote domain: one skeleton, named by the only URI that opens, loaded from the double's
 * own folder. A call's counts come from its scalars word; inputs are copied into the skeleton's
 * memory and outputs copied back, as between two address spaces. The last call is recorded. */
static const char kUri[] =
    "file:///libkivo_1_1_skel.so?kivo_1_2_skel_handle_invoke&_modver=1.0&_dom=cdsp";
static const char kSkeletonFile[] = "libkivo_1_1_skel.so";
static const char kSkeletonFunction[] = "kivo_1_2_skel_handle_invoke";
static const uint64_t kHandle = 0x5EC0DE01;

typedef int (*SkeletonInvoke)(uint64_t handle, uint32_t scalars, union RemoteArgument* args);

enum { kMaxRecorded = 24, kRecordedBytes = 512 };

static struct {
  void* library;
  SkeletonInvoke invoke;
  int opens;
  int attempts;
  int failOpenAt;
  int refuseClose;
  pthread_mutex_t lock;
  uint32_t scalars;
  int count;
  long lengths[kMaxRecorded];
  int nulls[kMaxRecorded];
  unsigned char bytes[kMaxRecorded][kRecordedBytes];
} remote = {.lock = PTHREAD_MUTEX_INITIALIZER};

void double_fail_open(int n) { remote.failOpenAt = n > 0 ? remote.attempts + n : 0; }
void double_refuse_close(int on) { remote.refuseClose = on; }
int double_opens(void) { return remote.opens; }
int double_open_attempts(void) { return remote.attempts; }
uint32_t double_last_scalars(void) { return remote.scalars; }
int double_last_count(void) { return remote.count; }
long double_last_length(int i) { return i < remote.count ? remote.lengths[i] : -1; }
int double_last_null(int i) { return i < remote.count && remote.nulls[i]; }

size_t double_last_bytes(int i, void* out, size_t capacity) {
  if (i >= remote.count || remote.nulls[i]) return 0;
  size_t length = (size_t)remote.lengths[i];
  if (length > kRecordedBytes) length = kRecordedBytes;
  if (length > capacity) length = capacity;
  memcpy(out, remote.bytes[i], length);
  return length;
}

static void* openSkeleton(void) {
  Dl_info self;
  if (dladdr((void*)&double_opens, &self) == 0 || self.dli_fname == NULL) return NULL;
  char path[4096];
  const char* slash = strrchr(self.dli_fname, '/');
  const int folder = slash ? (int)(slash - self.dli_fname) : 0;
  snprintf(path, sizeof path, "%.*s/%s", folder, self.dli_fname, kSkeletonFile);
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

int remote_handle64_open(const char* name, uint64_t* handle) {
  pthread_mutex_lock(&remote.lock);
  int result = kRefused;
  if (++remote.attempts != remote.failOpenAt && name != NULL && handle != NULL &&
      strcmp(name, kUri) == 0) {
    if (remote.library == NULL) remote.library = openSkeleton();
    if (remote.library != NULL) {
      remote.invoke = (SkeletonInvoke)dlsym(remote.library, kSkeletonFunction);
    }
    if (remote.invoke != NULL) {
      ++remote.opens;
      *handle = kHandle;
      result = 0;
    }
  }
  // A refused open may leave anything in the handle; only the result says it failed.
  if (result != 0 && handle != NULL) *handle = kHandle + 1;
  pthread_mutex_unlock(&remote.lock);
  return result;
}

int remote_handle64_close(uint64_t handle) {
  if (handle != kHandle || remote.opens == 0 || remote.refuseClose) return kRefused;
  --remote.opens;
  if (remote.opens == 0 && remote.library != NULL) {
    dlclose(remote.library);
    remote.library = NULL;
    remote.invoke = NULL;
  }
  return 0;
}

int remote_handle64_invoke(uint64_t handle, uint32_t scalars, union RemoteArgument* args) {
  const int inputs = (int)(scalars >> 16 & 0xFF);
  const int outputs = (int)(scalars >> 8 & 0xFF);
  const int count = inputs + outputs;
  if (handle != kHandle || remote.invoke == NULL || count > kMaxRecorded || args == NULL) {
    return kRefused;
  }

  union RemoteArgument copies[kMaxRecorded];
  pthread_mutex_lock(&remote.lock);
  remote.scalars = scalars;
  remote.count = count;
  for (int i = 0; i < count; ++i) {
    remote.lengths[i] = (long)args[i].buffer.length;
    remote.nulls[i] = args[i].buffer.data == NULL;
    if (i < inputs && args[i].buffer.data != NULL) {
      const size_t length =
          args[i].buffer.length < kRecordedBytes ? args[i].buffer.length : kRecordedBytes;
      memcpy(remote.bytes[i], args[i].buffer.data, length);
    }
  }
  pthread_mutex_unlock(&remote.lock);

  int result = 0;
  for (int i = 0; i < count; ++i) {
    const size_t length = args[i].buffer.length;
    copies[i].buffer.length = length;
    copies[i].buffer.data = args[i].buffer.data && length ? calloc(1, length) : NULL;
    if (args[i].buffer.data && length && copies[i].buffer.data == NULL) result = kRefused;
    if (i < inputs && copies[i].buffer.data)
      memcpy(copies[i].buffer.data, args[i].buffer.data, length);
  }
  if (result == 0) result = remote.invoke(handle, scalars, copies);
  for (int i = 0; i < count; ++i) {
    if (i >= inputs && result == 0 && copies[i].buffer.data) {
      memcpy(args[i].buffer.data, copies[i].buffer.data, copies[i].buffer.length);
    }
    free(copies[i].buffer.data);
  }
  return result;
}

/* The 32-bit interface has no domain here. */
int remote_handle_open(const char* name, uint32_t* handle) {
  (void)name;
  (void)handle;
  return kRefused;
}
