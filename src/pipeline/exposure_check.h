// Whether a burst's camera settings agree with its EVs: frames of one EV must have matching
// exposures, and frames of different EVs must differ in the direction of their EVs. The library's
// boundary and the pipeline's first stage both ask, each with bounds of its own.
#pragma once

#include <optional>

#include "imgcore/status.h"
#include "runstate/frame.h"

namespace zephyl {

enum class ExposureFault { kShutter, kSensorGain, kIspGain, kExposure };

struct ExposureMismatch {
  ExposureFault fault;
  int first, second;                    // the frames, first < second
  float firstExposure, secondExposure;  // shutter x gains
};

struct ExposureBounds {
  double darker;    // a darker frame's exposure must be below this share of a brighter one's
  double brighter;  // and a brighter one's above this multiple of a darker one's
};

// The first pair that disagrees. Input mode 0 also compares shutters and gains within an EV.
std::optional<ExposureMismatch> findExposureMismatch(const Frames& frames, int inputMode,
                                                     ExposureBounds bounds);

// kBadArgument, logged, at the first disagreement.
Status check_input_exposure_setting(const Frames& frames, int inputMode);

}  // namespace zephyl
