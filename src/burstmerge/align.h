// Choosing the base frame of a burst and mapping every other frame onto it.
#pragma once

#include <cstdint>
#include <optional>

#include "burstmerge/records.h"
#include "imgcore/mat.h"
#include "raw/homography.h"
#include "raw/ransac.h"
#include "raw/valid_rect.h"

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

// A frame's warp onto the base from its kept pairs of points (base, frame) in alignment-copy
// pixels of `size`, in Bayer cells for the copies' reduction `scale`, and what the warp leaves
// valid of the copy. Identity and the whole copy when the pairs are too few or no estimate holds.
void HelvarWarpFromPairs(const PointPairs& pairs, zvk::Size size, int scale, HelvarHomography* warp,
                         OvraRect* valid);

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

// The steps of the robust homography estimate, over the shared estimator's:
// up to `want` well-spread pairs drawn from the shuffled `index` with the generator's state;
int HelvarSampleMinimalSet(int32_t* index, const PointPairs& pairs, PointPairBuffer& sample,
                           int want, uint64_t& state, int minDist);
// the least-squares model: 0, kTooFewPairs (-2) below four pairs, kDegeneratePoints (-3);
int HelvarSolveHomography(const PointPairs& pairs, Homography& model);
// 1 when the model is what a shaking hand can cause over an image of that size, else 0.
int HelvarCheckHomography(zvk::Size size, const Homography& model);

// The table that maps the source's gray levels onto the reference's, with a work block of its
// own; kOutOfMemory when that cannot be had.
Status HelvarMatchHistogram(void* memory, const zvk::Mat& reference, const zvk::Mat& source,
                            uint8_t lut[256]);

// The steps of the valid rectangle after a warp, over the shared block walk:
// 1, and the moved image in `moved` when given, if the warp shifts all four corners by the same
// whole pixels; else 0;
int HelvarIsIntegerShift(const Homography& warp, zvk::Size size, OvraRect* moved);
// a block's corners mapped, in sixteenths (a corner behind the horizon stays);
MappedBlock HelvarMapBlockCorners(int blockX, int blockY, int blockShift, const Homography& warp);
// 0 (covered; its valid part in blockRect when given), 2 (degenerate) or 3 (uncovered along a
// side), shrinking `running`.
int HelvarBlockValidSpan(int blockX, int blockY, zvk::Size size, int blockShift,
                         const MappedBlock& mapped, OvraRect* blockRect, OvraRect& running);

// Sets to 255 the 3 x 3 pixels around each point that lie inside the plane.
void HelvarMarkPoints(uint8_t* plane, int width, int height, int pitch, const float* xs,
                      const float* ys, int count);

// The warp that leaves a frame where it is.
void HelvarHomographyIdentity(HelvarHomography* out);

// From the parts of an estimate in alignment-copy pixels to the row-major matrix.
HelvarHomography HelvarHomographyFromParts(const Homography& model);

}  // namespace zephyl
