/* The state of the ION double, which its two libraries share. */
#pragma once

#include <stddef.h>

enum { kIonSlots = 1024, kFirstClient = 40 };

struct IonBufferState {
  int file; /* the buffer's memory */
  size_t length;
  int references; /* the allocation's and each import's */
};

struct IonMapping {
  void* address;
  size_t length;
  int handle;
};

struct IonShare {
  int descriptor;
  int handle;
};

struct IonDouble {
  int clients;
  int calls;
  int failAt;
  int syncs[4];
  struct IonBufferState buffers[kIonSlots];
  struct IonMapping maps[kIonSlots];
  struct IonShare shares[kIonSlots];
};

extern struct IonDouble ionDouble;

struct IonBufferState* ionBuffer(int handle);
int ionHandleOfShare(int descriptor);
