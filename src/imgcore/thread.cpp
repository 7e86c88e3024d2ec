/*
 * Starts threads through one function, and ties a piece of work to a thread that is joined before
 * the work is replaced or destroyed.
 */
#include "imgcore/thread.h"

#include <new>
#include <utility>

#include "platform/call_observer.h"

namespace zephyl {

int startThread(pthread_t* thread, ThreadRoutine routine, void* argument) {
  // A non-zero answer is handed back as the error, and no thread is created.
  if (const int error = platform::announceCall(platform::Service::kThreadStart)) return error;
  return pthread_create(thread, nullptr, routine, argument);
}

pthread_t* createThread(ThreadRoutine routine, void* argument) {
  if (!routine) return nullptr;
  auto* handle = new (std::nothrow) pthread_t;
  if (handle && startThread(handle, routine, argument) == 0) return handle;
  delete handle;
  return nullptr;
}

int joinThread(pthread_t* handle, void*) { return handle ? pthread_join(*handle, nullptr) : 0; }

int freeThread(pthread_t* handle) {
  delete handle;
  return 0;
}

bool Thread::start(std::function<void()> work) {
  join();
  work_ = std::move(work);
  const ThreadRoutine run = [](void* self) -> void* {
    static_cast<Thread*>(self)->work_();
    return nullptr;
  };
  handle_ = createThread(run, this);
  return handle_ != nullptr;
}

void Thread::startOrRun(std::function<void()> work) {
  // start has moved the work into work_ even when it fails, so it is still there to call.
  if (!start(std::move(work))) work_();
}

void Thread::join() {
  joinThread(handle_);
  // Nulled, so that joining again does nothing.
  freeThread(std::exchange(handle_, nullptr));
}

}  // namespace zephyl
