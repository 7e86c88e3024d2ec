/*
 * Keeps a log of let-through calls and a table of planned failures, one for each service. Tests
 * fill the table, observe consults it on every call, and one mutex guards both because calls may
 * come from several threads.
 */
#include "support/platform_spy.h"

namespace zephyl::test {

void PlatformSpy::failCall(Service service, int skip, int code) {
  std::lock_guard lock(mutex_);
  failures_[service] = {skip, code, false};
}

void PlatformSpy::failEveryCall(Service service, int code) {
  std::lock_guard lock(mutex_);
  failures_[service] = {0, code, true};
}

void PlatformSpy::stopFailing() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::vector<platform::Call> PlatformSpy::calls(Service service) const {
  std::lock_guard lock(mutex_);
  const auto entry = calls_.find(service);
  return entry == calls_.end() ? std::vector<platform::Call>() : entry->second;
}

int PlatformSpy::failedCalls() const {
  std::lock_guard lock(mutex_);
  return failedCalls_;
}

// Each count takes the lock by itself, so the sum is exact only while no other thread allocates.
int PlatformSpy::liveBlocks() const {
  return count(Service::kMemAlloc) - count(Service::kMemFree) + count(Service::kSharedAlloc) -
         count(Service::kSharedFree);
}

int PlatformSpy::observe(const platform::Call& call) {
  std::lock_guard lock(mutex_);
  const auto entry = failures_.find(call.service);
  // With skip 2 the tests see 2, 1, 0, so the third call fails.
  if (entry != failures_.end() && entry->second.skip-- <= 0) {
    const Failure failure = entry->second;
    if (!failure.lasting) failures_.erase(entry);
    ++failedCalls_;
    return failure.code;
  }
  calls_[call.service].push_back(call);
  return 0;
}

}  // namespace zephyl::test
