/*
 * Holds one process-wide observer pointer and passes it each announced call; with none set, the
 * answer is 0.
 */
#include "platform/call_observer.h"

#include <atomic>

namespace zephyl::platform {
namespace {
std::atomic<CallObserver*> installedObserver{nullptr};
}

void setCallObserver(CallObserver* observer) { installedObserver = observer; }

int announceCall(Service service, std::array<int64_t, 4> arguments) {
  CallObserver* observer = installedObserver;
  return observer ? observer->observe({service, arguments}) : 0;
}

}  // namespace zephyl::platform
