// Deriving the tuning record of a capture from its effect strengths, gain, faces and camera mode.
#pragma once

#include "imgcore/status.h"
#include "runstate/parameters.h"

namespace zephyl {

// `totalGain` is the brightest frame's; the lux index is GlobalLuxIndex. Where no strengths were
// asked for, the defaults for that gain are also written into param->myVqParam.
Status config_vq_param(DUSKW_Param* param, effect_param* out, float totalGain);

}  // namespace zephyl
