// The library's mutex handles and the frame gates made of them.
#include "burstmerge/threads.h"

#include <new>

namespace zephyl {

HelvarMutex* HelvarCreateMutex() {
  auto* mutex = new (std::nothrow) HelvarMutex;
  if (mutex == nullptr) return nullptr;
  if (pthread_mutex_init(mutex, nullptr) != 0) {
    delete mutex;
    return nullptr;
  }
  return mutex;
}

int HelvarLockMutex(HelvarMutex* mutex) { return mutex == nullptr ? 0 : pthread_mutex_lock(mutex); }

int HelvarUnlockMutex(HelvarMutex* mutex) {
  return mutex == nullptr ? 0 : pthread_mutex_unlock(mutex);
}

int HelvarFreeMutex(HelvarMutex* mutex) {
  delete mutex;
  return 0;
}

HelvarFrameGate* HelvarFrameGate::create() {
  HelvarMutex* mutex = HelvarCreateMutex();
  if (mutex == nullptr) return nullptr;
  auto* gate = new (std::nothrow) HelvarFrameGate(mutex);
  // The gate never took the mutex, so it is freed here; once a gate exists, its destructor does
  // that.
  if (gate == nullptr) HelvarFreeMutex(mutex);
  return gate;
}

// No thread may still be waiting, since destroying a condition variable that has waiters is
// undefined.
HelvarFrameGate::~HelvarFrameGate() {
  pthread_cond_destroy(&opened_);
  HelvarFreeMutex(mutex_);
}

void HelvarFrameGate::open() {
  const HelvarMutexLock lock(mutex_);
  // Set under the mutex, so a waiter cannot test the flag and then miss the broadcast. Nothing
  // closes the gate again, so later waits return at once.
  open_ = true;
  pthread_cond_broadcast(&opened_);
}

void HelvarFrameGate::wait() {
  // The wait gives up the mutex while it sleeps, which lets open() in; the loop covers spurious
  // wake-ups.
  const HelvarMutexLock lock(mutex_);
  while (!open_) pthread_cond_wait(&opened_, mutex_);
}

}  // namespace zephyl
