// Choosing the effect strengths of a capture: the caller's own, or the built-in ones for its ISO.
#pragma once

#include "imgcore/status.h"
#include "runstate/tuning.h"
#include "zephyl/zephyl.h"

namespace zephyl {

// `out` stays as it is when pParam lacks the magic number and the camera mode has no table.
Status SetVQEffectParam(int32_t cameraMode, VqEffectParam* out, int32_t cameraState,
                        int32_t faceCount, const OuterEffectParam* pParam, float isoValue);

}  // namespace zephyl
