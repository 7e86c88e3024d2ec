// The face mask's own thread library: a fixed pool of four workers that share out one batch of
// jobs at a time, with the events, locks and thread wrappers it is built from. Only the banded
// mask zoom uses it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "face_mask/image.h"

namespace zephyl {

inline constexpr int kQvslWorkers = 4;

using QvslJob = void (*)(void* argument);

// Auto-reset event.
struct QvslEvent {
  std::mutex mutex;
  std::condition_variable condition;
  int64_t lSignaled = 0;
};

struct QvslMutex {
  void* hMemMgr;
  std::mutex mutex;
};

// One bit at a time.
enum QvslWorkerState : uint32_t {
  kWorkerStarted = 1,
  kWorkerIdle = 2,
  kWorkerPosted = 4,
  kWorkerQuit = 8,
  kWorkerExited = 16,
};

struct QvslWorkThread {
  uint32_t dwState;  // read and written under the pool lock only
  QvslEvent* pEvent;
  int64_t lIndex;
  const QvslJob* ppfnJobs;
  int64_t lFnStride;  // job j runs ppfnJobs[lFnStride * j]
  void* const* ppvArgs;
  int64_t lJobNum;
  int64_t* plNextJob;
  QvslMutex* pLock;
  std::thread hThread;
};

struct QvslThreadPool {
  QvslWorkThread* work_threads;
  int64_t thr_count;
  int64_t lNextJob;
  void* hMemMgr;
  QvslMutex* pLock;  // guards lNextJob and every worker's state
};

int64_t GetCoresNum();

QvslResult Threads_Init(void* hMemMgr, QvslThreadPool** out);
// Runs `job` once for each of the `count` arguments; returns when all have finished.
void Threads_Run(QvslThreadPool* pool, QvslJob job, void* const* arguments, int64_t count);
// Runs jobs[j] on arguments[j]; a null function ends the worker's share of the batch.
void Threads_RunTable(QvslThreadPool* pool, const QvslJob* jobs, void* const* arguments,
                      int64_t count);
void Threads_Post(QvslThreadPool* pool, const QvslJob* jobs, int64_t stride, void* const* arguments,
                  int64_t count);
void Threads_Uninit(QvslThreadPool* pool);

QvslEvent* Event_Create(void* hMemMgr);
QvslResult Event_Destroy(void* hMemMgr, QvslEvent* event);
QvslResult Event_Signal(QvslEvent* event);
// timeout -1 waits until the event is set; any other value only takes a set event.
QvslResult Event_Wait(QvslEvent* event, int32_t timeout);

QvslResult Mutex_Create(void* hMemMgr, QvslMutex** out);
QvslResult Mutex_Destroy(QvslMutex* mutex);
QvslResult Mutex_Lock(QvslMutex* mutex);
QvslResult Mutex_Unlock(QvslMutex* mutex);

}  // namespace zephyl
