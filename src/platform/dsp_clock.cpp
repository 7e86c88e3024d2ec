/*
 * Each call only announces its arguments and returns the observer's answer, or 0 without one; as
 * the result is unsigned, -1 comes back as 4294967295.
 */
#include "platform/dsp_clock.h"

#include "platform/call_observer.h"

using zephyl::platform::announceCall;
using zephyl::platform::Service;

uint32_t B4C1F30DED744F798CC6774447227A76(int session, int powerLevel, int latency, int scaling) {
  return announceCall(Service::kDspInit, {session, powerLevel, latency, scaling});
}

uint32_t DD2C6291EF8B4ED78BB1D77302359C8E(int powerLevel, int latency, int scaling) {
  return announceCall(Service::kDspClock, {powerLevel, latency, scaling});
}

uint32_t BE46892160C84F67A2C51F712C2F7C2D(int session) {
  return announceCall(Service::kDspDeinit, {session});
}
