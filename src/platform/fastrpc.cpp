/*
 * Backs each shared buffer with a memory file and records its size and descriptor under the
 * buffer's address. Looking up a descriptor and freeing both go through that locked table, so an
 * address that is not in it yields -1 or is left alone.
 */
#include "platform/fastrpc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/call_observer.h"

using zephyl::platform::announceCall;
using zephyl::platform::Service;

namespace {

struct Mapping {
  int size;
  int descriptor;
};

std::mutex mappingsMutex;
std::map<void*, Mapping> mappings;

}  // namespace

void* rpcmem_alloc(int heap, uint32_t flags, int size) {
  if (size <= 0 || announceCall(Service::kSharedAlloc, {heap, flags, size}) != 0) return nullptr;
  const int descriptor = memfd_create("rpcmem", MFD_CLOEXEC);
  if (descriptor < 0) return nullptr;
  void* buffer = MAP_FAILED;
  // A new memory file is empty, and touching a mapping beyond its end would raise SIGBUS.
  if (ftruncate(descriptor, size) == 0) {
    buffer = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  }
  if (buffer == MAP_FAILED) {
    close(descriptor);
    return nullptr;
  }
  std::lock_guard lock(mappingsMutex);
  mappings[buffer] = {size, descriptor};
  return buffer;
}

void rpcmem_free(void* buffer) {
  if (!buffer) return;
  announceCall(Service::kSharedFree);
  std::lock_guard lock(mappingsMutex);
  // The entry leaves the table before the unmapping, after which the system may hand the same
  // address to another allocation.
  if (const auto entry = mappings.extract(buffer)) {
    munmap(buffer, entry.mapped().size);
    close(entry.mapped().descriptor);
  }
}

int rpcmem_to_fd(void* buffer) {
  std::lock_guard lock(mappingsMutex);
  const auto entry = mappings.find(buffer);
  return entry == mappings.end() ? -1 : entry->second.descriptor;
}

// Without a DSP there is no second address space to map the buffer into.
void remote_register_buf(void* buffer, int size, int descriptor) {
  announceCall(Service::kRegisterBuffer, {reinterpret_cast<intptr_t>(buffer), size, descriptor});
}
