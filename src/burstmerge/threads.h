// The library's worker threads: its own names for starting, joining and freeing one, over the
// shared thread cells.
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

}  // namespace zephyl
