// The feature tracker: finds corners all over a small 8-bit reference image and follows them into
// the other frames of a burst. The night pipeline and the burst merge library both align with it.
//
//   const OwnedTracker tracker(createTracker(manager, &reference, 5, 4, 5, 128, frames));
//   trackFrame(tracker.get(), &image, nullptr, nullptr, i, 0);
//   const int pairs = getTrackedPoints(tracker.get(), i, refX, refY, curX, curY);
//
// Different frames may be tracked at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "raw/descriptor.h"
#include "raw/optical_flow.h"
#include "raw/track_image.h"

namespace zephyl {

inline constexpr int kMaxTrackedFrames = 16;
inline constexpr int kTrackLost = -1;

struct TrackerRules {
  FlowRules flow;
  // Without memory for the corner search there is no tracker, instead of one without features.
  bool needsCornerSearch;
};

inline constexpr TrackerRules kNightTracking = {{.allowsExtraRow = true, .floorsMoves = true},
                                                false};
inline constexpr TrackerRules kBurstTracking = {{.allowsExtraRow = false, .floorsMoves = false},
                                                true};

// A feature as one image shows it.
struct Feature {
  float x;
  float y;
  Descriptor descriptor;
  // The Hamming distance from the reference's descriptor, or kTrackLost; a lost feature keeps the
  // reference's position.
  int32_t score;
};

struct TrackedView {
  GrayPyramid pyramid;
  ManagedArray<Feature> features;
};

struct Tracker {
  void* manager = nullptr;
  TrackerRules rules = kNightTracking;
  int levels = 0;
  int frameCount = 0;
  int featureCount = 0;
  TrackedView reference;
  GradientPyramid gradients;  // of the reference
  std::array<TrackedView, kMaxTrackedFrames> frames;
};

// One feature followed into the frame of `images`: its new position, the descriptor found there
// and its distance from the reference's; its own position and kTrackLost when it is lost.
Feature trackFeature(const FlowImages& images, const Feature& feature, FlowRules rules);

// Picks up to picksPerCell corners in each cell of the grid, whose larger count goes along the
// image's longer side. xOut and yOut, if both are given, receive their coordinates. Null without an
// image, for a frame count outside 1 to 16, or when memory is exhausted.
Tracker* createTracker(void* manager, const OvraImage* reference, int gridCols, int gridRows,
                       int picksPerCell, int maxFeatures, int frameCount, float* xOut = nullptr,
                       float* yOut = nullptr, const TrackerRules& rules = kNightTracking);

// Returns how many features were found in the frame, which has the reference's size; 0 for a null
// argument or a bad index. xOut and yOut, if both are given, receive every feature's position. With
// `update`, the frame of a one-frame tracker then becomes the reference.
int trackFrame(Tracker* tracker, const OvraImage* frame, float* xOut, float* yOut, int frameIndex,
               int update);

// Lists the features that look alike in the reference and the tracked frame, and returns how many.
int getTrackedPoints(const Tracker* tracker, int frameIndex, float* refX, float* refY, float* curX,
                     float* curY);

// Null is ignored.
void releaseTracker(void* manager, Tracker* tracker);

struct TrackerDeleter {
  void operator()(Tracker* tracker) const { releaseTracker(tracker->manager, tracker); }
};
using OwnedTracker = std::unique_ptr<Tracker, TrackerDeleter>;

}  // namespace zephyl
