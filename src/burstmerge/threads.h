// The library's worker threads and mutex handles: its own names for starting, joining and freeing
// a thread over the shared thread cells, and a default POSIX mutex on the heap for the tile list
// and the frame gates.
#pragma once

#include "imgcore/thread.h"

namespace zephyl {

// The started thread's cell; null when the routine is null or the thread cannot start.
inline pthread_t* HelvarCreateThread(ThreadRoutine routine, void* argument) {
  return createThread(routine, argument);
}

// Joins the thread when the handle is not null; the time-out is not used.
inline int HelvarJoinThread(pthread_t* handle, void* timeout = nullptr) {
  return joinThread(handle, timeout);
}

// Frees the cell of a joined thread.
inline int HelvarFreeThread(pthread_t* handle) { return freeThread(handle); }

using HelvarMutex = pthread_mutex_t;

// A default mutex on the heap; null when it cannot be allocated or initialised.
HelvarMutex* HelvarCreateMutex();
// Lock and unlock when the handle is not null: the POSIX result, 0 for null.
int HelvarLockMutex(HelvarMutex* mutex);
int HelvarUnlockMutex(HelvarMutex* mutex);
// Frees the handle. A default mutex holds nothing beyond its cell, so it is not destroyed first.
int HelvarFreeMutex(HelvarMutex* mutex);

// Holds a mutex handle for one scope; a null handle locks nothing.
class HelvarMutexLock {
 public:
  explicit HelvarMutexLock(HelvarMutex* mutex) : mutex_(mutex) { HelvarLockMutex(mutex_); }
  HelvarMutexLock(const HelvarMutexLock&) = delete;
  HelvarMutexLock& operator=(const HelvarMutexLock&) = delete;
  ~HelvarMutexLock() { HelvarUnlockMutex(mutex_); }

 private:
  HelvarMutex* mutex_;
};

// A frame's gate in frame-sync mode: the merge waits at it until the frame's samples are in place.
// It is born closed, and any thread may open it. A default mutex may only be unlocked by the thread
// that locked it, so the gate's mutex guards an open flag rather than standing locked itself.
class HelvarFrameGate {
 public:
  // Null when the gate's mutex cannot be made.
  static HelvarFrameGate* create();
  HelvarFrameGate(const HelvarFrameGate&) = delete;
  HelvarFrameGate& operator=(const HelvarFrameGate&) = delete;
  ~HelvarFrameGate();

  void open();
  void wait();

 private:
  explicit HelvarFrameGate(HelvarMutex* mutex) : mutex_(mutex) {}

  HelvarMutex* mutex_;
  pthread_cond_t opened_ = PTHREAD_COND_INITIALIZER;
  bool open_ = false;
};

}  // namespace zephyl
