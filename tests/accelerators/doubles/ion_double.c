/* The generic ION library: sharing, importing and freeing handles, and closing a client. */
#include <string.h>
#include <unistd.h>

#include "ion_state.h"

int ion_close(int client) {
  if (ionDouble.clients <= 0 || client < kFirstClient) return -1;
  --ionDouble.clients;
  return 0;
}

int ion_share(int client, int handle, int* shared) {
  struct IonBufferState* buffer = ionBuffer(handle);
  if (client < kFirstClient || buffer == NULL) return -1;
  for (int i = 0; i < kIonSlots; ++i) {
    if (ionDouble.shares[i].descriptor > 0) continue;
    const int descriptor = dup(buffer->file);
    if (descriptor < 0) return -1;
    ionDouble.shares[i].descriptor = descriptor;
    ionDouble.shares[i].handle = handle;
    *shared = descriptor;
    return 0;
  }
  return -1;
}

int ion_import(int client, int shared, int* handle) {
  struct IonBufferState* buffer = ionBuffer(ionHandleOfShare(shared));
  if (client < kFirstClient || buffer == NULL) return -1;
  ++buffer->references;
  *handle = ionHandleOfShare(shared);
  return 0;
}

int ion_free(int client, int handle) {
  struct IonBufferState* buffer = ionBuffer(handle);
  if (client < kFirstClient || buffer == NULL) return -1;
  if (--buffer->references == 0) {
    close(buffer->file);
    buffer->file = -1;
  }
  return 0;
}
