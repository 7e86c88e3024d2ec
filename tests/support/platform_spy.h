// Records the platform's service calls while it lives, and makes chosen ones fail. It sees the
// code linked into the test program, not a separately loaded libzephyl.so.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/call_observer.h"

namespace zephyl::test {

using platform::Service;

class PlatformSpy final : public platform::CallObserver {
 public:
  PlatformSpy() { platform::setCallObserver(this); }
  ~PlatformSpy() { platform::setCallObserver(nullptr); }

  // Lets `skip` more calls of the service through and fails the one after them.
  void failCall(Service service, int skip = 0, int code = 1);
  void failEveryCall(Service service, int code = 1);
  void stopFailing();

  // The calls that were let through, in order.
  std::vector<platform::Call> calls(Service service) const;
  int count(Service service) const { return static_cast<int>(calls(service).size()); }
  int failedCalls() const;

  // MMemAlloc and rpcmem_alloc blocks taken and not given back since the spy began.
  int liveBlocks() const;

  int observe(const platform::Call& call) override;

 private:
  struct Failure {
    int skip;
    int code;
    bool lasting;
  };

  mutable std::mutex mutex_;
  std::map<Service, std::vector<platform::Call>> calls_;
  std::map<Service, Failure> failures_;
  int failedCalls_ = 0;
};

}  // namespace zephyl::test
