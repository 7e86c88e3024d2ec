// Choosing the base frame of a burst and mapping every other frame onto it.
#pragma once

#include <cstdint>
#include <optional>

#include "burstmerge/records.h"
#include "raw/homography.h"

namespace zephyl {

// The sharpest of the first `count` frames, measured on the half-size gamma luma of their greens;
// ties keep the earlier frame. Nothing when memory is exhausted. Also stores it in the handle.
std::optional<int> HelvarSelectBaseFrame(void* memory, HelvarHandle* handle,
                                         const OvraImage frames[], int count);

// The alignment copies and the base frame's features. kOutOfMemory when either cannot be made,
// which includes more frames than the tracker follows.
Status HelvarAlignSetup(void* memory, HelvarHandle* handle, const OvraImage frames[], int n);

// Aligns every frame but the base on a pool of its own and intersects what they cover.
Status HelvarAlignFrames(void* memory, HelvarHandle* handle, int n);

// The base frame's features on a grid of cells, followed into up to frameCount frames; null as for
// the shared tracker. xOut and yOut, when both are given, receive the features' coordinates.
Tracker* HelvarDetectFeatures(void* memory, const OvraImage* base, int gridCols, int gridRows,
                              int picksPerCell, int maxFeatures, int frameCount, float* xOut,
                              float* yOut);
// How many features were followed into the frame; 0 for a null argument or a bad index.
int HelvarTrackFeatures(Tracker* features, const OvraImage* frame, float* xOut, float* yOut,
                        int frameIndex, int update);
// Null is ignored.
void HelvarFreeFeatures(void* memory, Tracker* features);

// The warp that leaves a frame where it is.
void HelvarHomographyIdentity(HelvarHomography* out);

// From the parts of an estimate in alignment-copy pixels to the row-major matrix.
HelvarHomography HelvarHomographyFromParts(const Homography& model);

}  // namespace zephyl
