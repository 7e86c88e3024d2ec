// The one seam through which tests watch the platform's services and make them fail.
#pragma once

#include <array>
#include <cstdint>

namespace zephyl::platform {

enum class Service {
  kMemAlloc,  // size
  kMemFree,
  kSharedAlloc,  // heap, flags, size
  kSharedFree,
  kRegisterBuffer,  // address, size, descriptor (-1 takes a registration back)
  kDspInit,         // the call's own arguments
  kDspClock,        // likewise
  kDspDeinit,       // likewise
  kDspLoadModel,
  kDspRunTile,  // job index, input and output counts
  kDspReleaseModel,
  kThreadStart,
};

struct Call {
  Service service;
  std::array<int64_t, 4> arguments;
};

class CallObserver {
 public:
  // Runs on the calling thread before the service does its work. A result other than 0 makes a
  // service that can fail do so, with that code if it returns one.
  virtual int observe(const Call& call) = 0;

 protected:
  ~CallObserver() = default;
};

// Null removes the observer. Change it only while no service is being called.
void setCallObserver(CallObserver* observer);

// What every service asks first: 0 to go ahead, else the code to fail with.
int announceCall(Service service, std::array<int64_t, 4> arguments = {});

}  // namespace zephyl::platform
