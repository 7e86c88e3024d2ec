// A small pool for components that hand out a few coarse tasks and wait for each by its id.
//
// Keep at most kTaskRingSize tasks outstanding, and wait for every id before destroying the pool.
#pragma once

#include <memory>

#include "imgcore/status.h"

namespace zephyl {

inline constexpr int kTaskRingSize = 32;
inline constexpr int kMostPoolThreads = 16;

inline constexpr Status kPoolStopping = -3;
inline constexpr Status kPoolFull = -4;
inline constexpr Status kPoolNotDestroyed = -6;

class TaskPool;
using TaskRoutine = void (*)(void* argument);

// `threads` is held to the number of processors; 0 means those that are online. The record comes
// from the manager or, with none, from the C heap. Null on failure.
TaskPool* TaskPool_Create(void* manager, int threads);

// Running tasks finish, pending ones are dropped.
Status TaskPool_Destroy(TaskPool* pool);

// The task's id, or kPoolFull or kNullArgument. Tasks start in the order of submission.
int TaskPool_Submit(TaskPool* pool, TaskRoutine routine, void* argument);

// Blocks until that task has finished. -1, once the pool is idle, for an id that never will.
Status TaskPool_Wait(TaskPool* pool, int id);

int TaskPool_GetThreadCount(const TaskPool* pool);

// Switches offline processors on through sysfs, and back. A refused write is harmless.
void TaskPool_ForceCpusOnline(TaskPool* pool);
void TaskPool_RestoreCpus(TaskPool* pool);

struct TaskPoolDeleter {
  void operator()(TaskPool* pool) const { TaskPool_Destroy(pool); }
};
using OwnedTaskPool = std::unique_ptr<TaskPool, TaskPoolDeleter>;

// A pool for whose lifetime all processors are kept online.
struct WorkerPool {
  TaskPool* pool;
  bool active;
  int threadCount;
};

// Over the caller's pool or, with null, a new one of all online processors. Null on failure.
WorkerPool* WorkerPool_Create(TaskPool* callerPool);
// `callerPool` as at creation: a caller's pool stays alive.
Status WorkerPool_Destroy(TaskPool* callerPool, WorkerPool* handle);

}  // namespace zephyl
