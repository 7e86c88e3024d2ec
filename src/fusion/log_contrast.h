// The signal from which the dynamic-range module reads its local gain.
//
// It is the detail of the log image, evened out by its local standard deviation, minus the log
// image centred between its own mean and a fixed key. Dark pixels and bright details come out
// positive. The unit is 1/1024 of an e-fold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgcore/status.h"

namespace zephyl {

// Bytes of scratch that spare DRO_LogContrast its large allocations.
size_t logContrastScratchSize(int width, int height);

// `linear` holds 12-bit linear values and is overwritten; both planes are width x height without
// padding. `scratch` is optional. Returns 0, 2 for a side below 2, or 4 when memory runs out.
[[nodiscard]] Status DRO_LogContrast(void* memory, void* scratch, int16_t* linear, int width,
                                     int height, int16_t* contrast);

}  // namespace zephyl
