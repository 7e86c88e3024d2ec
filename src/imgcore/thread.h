// Starting and joining single threads. Every thread of the library starts here.
#pragma once

#include <pthread.h>

#include <functional>

namespace zephyl {

using ThreadRoutine = void* (*)(void*);

// pthread_create with default attributes: 0 or the error number.
int startThread(pthread_t* thread, ThreadRoutine routine, void* argument);

// Null when the routine is null or the thread cannot start. Join the handle, then free it.
pthread_t* createThread(ThreadRoutine routine, void* argument);
int joinThread(pthread_t* handle, void* unused = nullptr);
int freeThread(pthread_t* handle);

// One piece of work on a thread of its own, joined at the latest by the destructor.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  // False, with the work not done, when no thread could start.
  [[nodiscard]] bool start(std::function<void()> work);
  // Does the work on the calling thread when no thread could start.
  void startOrRun(std::function<void()> work);
  void join();

 private:
  std::function<void()> work_;
  pthread_t* handle_ = nullptr;
};

}  // namespace zephyl
