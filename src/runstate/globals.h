// The facts of the running capture that many steps read. They are written before any worker of the
// capture starts and only read afterwards, so there is no lock, and one capture runs at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "runstate/parameters.h"

namespace zephyl {

struct DuskweaveHandle;

inline int32_t GlobalCameraMode = 0;
inline int32_t GlobalLuxIndex = 0;  // these three: of the frame with the highest EV
inline float GlobalTotalGain = 0;
inline float GlobalIspGain = 0;
inline float GlobalLowTotalGain = 0;  // these two: of the frame with the lowest EV
inline float GlobalLowIspGain = 0;
inline int32_t GlobalRotation = 0;               // of the last frame, in degrees
inline DUSKW_Param* GlobalDwaramVoid = nullptr;  // null until the first capture
inline DuskweaveHandle* GlobalhandleVoid = nullptr;
inline const char* GlobalDumpPath = nullptr;

// `frames` is the burst in the caller's order, and not empty.
void set_global_params(DuskweaveHandle* handle, const Frames& frames, DUSKW_Param* param);

// For rules that hold in a list of camera modes.
constexpr bool isModeIn(int32_t cameraMode, std::span<const int32_t> modes) {
  return std::ranges::find(modes, cameraMode) != modes.end();
}

// For tables with a row for each `mode`: the camera mode's row, or null.
template <typename Rule, size_t kCount>
constexpr const Rule* findModeRule(int32_t cameraMode, const Rule (&rules)[kCount]) {
  const Rule* rule = std::ranges::find(rules, cameraMode, &Rule::mode);
  return rule == std::end(rules) ? nullptr : rule;
}

}  // namespace zephyl
