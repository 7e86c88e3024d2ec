// Merging the frames of a dark bracket into its first frame before alignment.
#pragma once

#include <span>

#include "imgcore/status.h"
#include "runstate/parameters.h"

namespace zephyl {

// The camera modes whose dark brackets get the merge library's denoise, and a finer tile fusion.
inline constexpr int32_t kLowExposureMfnrModes[] = {1173, 1174, 1175};

// Tile fusion of the first n frames into frame 0, in place; narrows param->outRect to what the
// merge covers, 4 pixels in. A failed fusion leaves everything as it was. Always 0.
Status mfdenoise_sorvane(Frames& frames, int n, uint8_t spatial, DUSKW_Param* param);

}  // namespace zephyl
