// Merging the frames of a dark bracket into its first frame before alignment.
#pragma once

#include <span>

#include "burstmerge/helvar.h"
#include "imgcore/status.h"
#include "runstate/parameters.h"
#include "tilefusion/sorvane.h"

namespace zephyl {

// The camera modes whose dark brackets get the merge library's denoise, and a finer tile fusion.
inline constexpr int32_t kLowExposureMfnrModes[] = {1173, 1174, 1175};

// From this total gain of the darkest frame on, those modes merge with the merge library.
inline constexpr float kLowExposureMfnrGain = 8.0f;

// Whether a capture merges its dark bracket with the merge library rather than the tile fusion.
// `lowTotalGain` is that of the frame with the lowest EV.
bool mergesWithMergeLibrary(int32_t cameraMode, float lowTotalGain);

// The merge library's alignment and merge of the first n frames (at most 16 of them) into frame 0;
// narrows param->outRect to what every frame covers. 0, or the library's code, or 4 when an output
// image cannot be made; after a failure the frames keep their samples.
Status mfdenoise_low(Frames& frames, int n, DUSKW_Param* param);

// Whether frames of this size suit the tile fusion that the first stage runs on a dark bracket in
// this camera mode, with the spatial switch on.
bool tileFusionFits(int32_t cameraMode, int width, int height);

// The camera's values as the merge library takes them, all from the first frame.
HelvarParam mergeParamOf(const _tag_RAWImage& first);

// The merge grows gentler on spatial smoothing and treats larger differences as noise as the gain
// (sensor x ISP of the first frame) rises.
HelvarRunTuning mergeTuningFor(float gain);

// Fills a tile-fusion descriptor that holds its defaults with the first n frames (at most the
// descriptor's 16) and the first frame's camera values.
void describeTileFusion(const Frames& frames, int n, uint8_t spatial, SorvaneDesc& desc);

// Narrows `out` to the part of `crop` that lies `inset` pixels inside its edges.
void narrowToCrop(OvraRect& out, const OvraRect& crop, int inset);

// Tile fusion of the first n frames into frame 0, in place; narrows param->outRect to what the
// merge covers, 4 pixels in. A failed fusion leaves everything as it was. Always 0.
Status mfdenoise_sorvane(Frames& frames, int n, uint8_t spatial, DUSKW_Param* param);

}  // namespace zephyl
