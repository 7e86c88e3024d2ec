/*
 * Runs batches of jobs on a fixed set of threads, each sleeping on its own event between batches.
 * A posted batch is shared out through one counter: every worker takes the next index under the
 * pool lock, runs the job outside it, and reports idle when none is left. The posting thread
 * yields in a loop until all workers are idle, so a batch has ended when the call returns. Worker
 * states drive every handover, including start and shutdown, and a pool serves one posting thread
 * at a time.
 */
#include "face_mask/worker_threads.h"

#include <chrono>
#include <new>
#include <thread>

#include "platform/base_memory.h"

namespace zephyl {
namespace {

// Value-initialises the object in a block from the memory manager, or returns null when there is
// no block. Such objects must go back through destroyIn with the same manager, not through delete.
template <typename T>
T* createIn(void* hMemMgr) {
  void* block = MMemAlloc(hMemMgr, sizeof(T));
  return block ? new (block) T{} : nullptr;
}

template <typename T>
void destroyIn(void* hMemMgr, T* object) {
  object->~T();
  MMemFree(hMemMgr, object);
}

// Takes the pool lock, which is not recursive, so neither this nor setState may be called while
// holding it.
uint32_t stateOf(QvslWorkThread& worker) {
  std::lock_guard lock(worker.pLock->mutex);
  return worker.dwState;
}

void setState(QvslWorkThread& worker, uint32_t state) {
  std::lock_guard lock(worker.pLock->mutex);
  worker.dwState = state;
}

// Gives up the processor for that many seconds; 0 only yields, which is all the workers ask.
void Sleep(int seconds) {
  if (seconds <= 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
}

// A thread of the library's own, with default attributes, and its join.
std::thread Thread_Create(void (*start)(QvslWorkThread*), QvslWorkThread* argument) {
  return std::thread(start, argument);
}
void Thread_Join(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

// Yields until the worker's state has the bit.
void awaitState(QvslWorkThread& worker, uint32_t bit) {
  while ((stateOf(worker) & bit) == 0) Sleep(0);
}

void Thread_Worker(QvslWorkThread* self) {
  setState(*self, kWorkerStarted);
  for (;;) {
    Event_Wait(self->pEvent, -1);
    // Quit is set before the event is signalled, so a worker woken for shutdown sees it here and
    // does not look for jobs.
    if (stateOf(*self) == kWorkerQuit) break;
    for (;;) {
      QvslJob job = nullptr;
      void* argument = nullptr;
      {
        // Reading the index, fetching the job and advancing the counter form one step under the
        // lock, so no two workers get the same index. The job itself runs after the lock is
        // released, which lets the workers overlap.
        std::lock_guard lock(self->pLock->mutex);
        const int64_t j = *self->plNextJob;
        if (j >= self->lJobNum) break;
        job = self->ppfnJobs[self->lFnStride * j];
        argument = self->ppvArgs[j];
        *self->plNextJob = j + 1;
      }
      // The counter has already moved past the null entry, so the other workers carry on with the
      // jobs after it.
      if (job == nullptr) break;
      job(argument);
    }
    setState(*self, kWorkerIdle);
  }
  setState(*self, kWorkerExited);
}

}  // namespace

int64_t GetCoresNum() { return kQvslWorkers; }

QvslEvent* Event_Create(void* hMemMgr) { return createIn<QvslEvent>(hMemMgr); }

QvslResult Event_Destroy(void* hMemMgr, QvslEvent* event) {
  if (event == nullptr) return kQvslBadParam;
  destroyIn(hMemMgr, event);
  return kQvslOk;
}

QvslResult Event_Signal(QvslEvent* event) {
  if (event == nullptr) return kQvslBadParam;
  {
    std::lock_guard lock(event->mutex);
    // The flag stays set until a wait takes it, so a signal sent before the worker reaches
    // Event_Wait is not lost. Two signals before one wait count as one.
    event->lSignaled = 1;
  }
  event->condition.notify_one();
  return kQvslOk;
}

QvslResult Event_Wait(QvslEvent* event, int32_t timeout) {
  if (event == nullptr) return kQvslBadParam;
  std::unique_lock lock(event->mutex);
  // The flag, not the wake-up, says that the event was set: a spurious wake-up waits again.
  if (timeout == -1) event->condition.wait(lock, [event] { return event->lSignaled != 0; });
  event->lSignaled = 0;
  return kQvslOk;
}

QvslResult Mutex_Create(void* hMemMgr, QvslMutex** out) {
  void* block = MMemAlloc(hMemMgr, sizeof(QvslMutex));
  *out = block ? new (block) QvslMutex{hMemMgr, {}} : nullptr;
  return *out ? kQvslOk : kQvslNoMemory;
}

QvslResult Mutex_Destroy(QvslMutex* mutex) {
  // The manager is passed by value, so it is read out of the mutex before the object holding it is
  // destroyed.
  if (mutex != nullptr) destroyIn(mutex->hMemMgr, mutex);
  return kQvslOk;
}

QvslResult Mutex_Lock(QvslMutex* mutex) {
  if (mutex == nullptr) return kQvslNull;
  mutex->mutex.lock();
  return kQvslOk;
}

QvslResult Mutex_Unlock(QvslMutex* mutex) {
  if (mutex == nullptr) return kQvslNull;
  mutex->mutex.unlock();
  return kQvslOk;
}

QvslResult Threads_Init(void* hMemMgr, QvslThreadPool** out) {
  *out = nullptr;
  auto* pool = createIn<QvslThreadPool>(hMemMgr);
  if (pool == nullptr) return kQvslNoMemory;
  pool->hMemMgr = hMemMgr;
  pool->thr_count = GetCoresNum();
  void* block = MMemAlloc(hMemMgr, static_cast<int64_t>(sizeof(QvslWorkThread)) * pool->thr_count);
  // The lock is created even when the block is null, so pLock is either a lock or null by the time
  // Mutex_Destroy gets it, and that takes both.
  if (Mutex_Create(hMemMgr, &pool->pLock) != kQvslOk || block == nullptr) {
    MMemFree(hMemMgr, block);
    Mutex_Destroy(pool->pLock);
    destroyIn(hMemMgr, pool);
    return kQvslNoMemory;
  }
  pool->work_threads = static_cast<QvslWorkThread*>(block);
  int64_t started = 0;
  bool failed = false;
  for (; started < pool->thr_count && !failed; ++started) {
    QvslWorkThread* w = new (&pool->work_threads[started]) QvslWorkThread{};
    // Any state but Started would do here: the wait below must not pass until the thread itself
    // has run.
    w->dwState = kWorkerQuit;
    w->lIndex = started;
    w->pLock = pool->pLock;
    w->plNextJob = &pool->lNextJob;
    w->pEvent = Event_Create(hMemMgr);
    if (w->pEvent == nullptr) {
      failed = true;
      break;
    }
    try {
      w->hThread = Thread_Create(Thread_Worker, w);
    } catch (const std::system_error&) {
      Event_Destroy(hMemMgr, w->pEvent);
      failed = true;
      break;
    }
  }
  for (int64_t i = 0; i < started; ++i) {
    // Waiting for Started first matters: otherwise the worker's own Started could overwrite the
    // Idle set here, and the first wait for Idle would never end.
    awaitState(pool->work_threads[i], kWorkerStarted);
    setState(pool->work_threads[i], kWorkerIdle);
  }
  if (failed) {
    // Only the workers before the failed one have threads. If the third fails, `started` is 2:
    // worker 2 is destroyed here without a thread, and Threads_Uninit stops and joins workers 0
    // and 1.
    pool->thr_count = started;
    pool->work_threads[started].~QvslWorkThread();
    Threads_Uninit(pool);
    return kQvslNoMemory;
  }
  *out = pool;
  return kQvslOk;
}

void Threads_Post(QvslThreadPool* pool, const QvslJob* jobs, int64_t stride, void* const* arguments,
                  int64_t count) {
  for (int64_t i = 0; i < pool->thr_count; ++i) {
    QvslWorkThread& w = pool->work_threads[i];
    {
      std::lock_guard lock(pool->pLock->mutex);
      w.ppfnJobs = jobs;
      w.lFnStride = stride;
      w.ppvArgs = arguments;
      w.lJobNum = count;
      // Posted replaces the Idle left from the last batch, so the wait at the end cannot pass
      // before this worker has woken and finished.
      w.dwState = kWorkerPosted;
    }
    Event_Signal(w.pEvent);
  }
  for (int64_t i = 0; i < pool->thr_count; ++i) awaitState(pool->work_threads[i], kWorkerIdle);
}

void Threads_Run(QvslThreadPool* pool, QvslJob job, void* const* arguments, int64_t count) {
  if (pool == nullptr) return;
  {
    std::lock_guard lock(pool->pLock->mutex);
    // No worker reads the counter now, since the previous batch returned only with all of them
    // idle. Threads_Post does not reset it, so each caller must.
    pool->lNextJob = 0;
  }
  // A stride of 0 makes every index read this one entry. The table may live on the stack because
  // Threads_Post returns only after the last worker is done with it.
  const QvslJob table[1] = {job};
  Threads_Post(pool, table, 0, arguments, count);
}

void Threads_RunTable(QvslThreadPool* pool, const QvslJob* jobs, void* const* arguments,
                      int64_t count) {
  if (pool == nullptr) return;
  {
    std::lock_guard lock(pool->pLock->mutex);
    pool->lNextJob = 0;
  }
  Threads_Post(pool, jobs, 1, arguments, count);
}

void Threads_Uninit(QvslThreadPool* pool) {
  if (pool == nullptr) return;
  for (int64_t i = 0; i < pool->thr_count; ++i) {
    QvslWorkThread& w = pool->work_threads[i];
    // A worker writes Idle at the end of its share, which would overwrite a Quit set too early.
    awaitState(w, kWorkerIdle);
    setState(w, kWorkerQuit);
    Event_Signal(w.pEvent);
  }
  // All workers are told to quit before any is joined, so they wind down together. The shared lock
  // goes only after the last join, since each worker still takes it to report its exit.
  for (int64_t i = 0; i < pool->thr_count; ++i) {
    QvslWorkThread& w = pool->work_threads[i];
    awaitState(w, kWorkerExited);
    Thread_Join(w.hThread);
    Event_Destroy(pool->hMemMgr, w.pEvent);
    w.~QvslWorkThread();
  }
  Mutex_Destroy(pool->pLock);
  MMemFree(pool->hMemMgr, pool->work_threads);
  destroyIn(pool->hMemMgr, pool);
}

}  // namespace zephyl
