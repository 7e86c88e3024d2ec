/*
 * Follows the corners of a reference image into one or more frames. createTracker() builds the
 * reference's pyramid and gradients and picks the corners; trackFrame() looks for each of them in
 * a frame and scores the match by comparing descriptors; getTrackedPoints() then hands out the
 * reliable pairs. Feature i of a frame belongs to feature i of the reference, so a lost one keeps
 * its place and is only marked by its score.
 */
#include "raw/tracker.h"

#include <cmath>
#include <new>
#include <utility>

#include "imgcore/geometry.h"
#include "raw/corners.h"

namespace zephyl {
namespace {

constexpr int64_t kLargestThreeLevelArea = 1280 * 720;
constexpr int kDetectionMargin = 10;
constexpr int kWindowRadius = 10;
// In differing descriptor bits, so lower is better.
constexpr int kWorstReliableScore = 44;

bool allocateView(const Tracker& tracker, zvk::Size size, int maxFeatures, TrackedView& view) {
  for (int level = 0; level < tracker.levels; ++level) {
    if (!view.pyramid[level].create(tracker.manager, size.width >> level, size.height >> level)) {
      return false;
    }
  }
  view.features = {tracker.manager, static_cast<size_t>(maxFeatures)};
  // Everything starts as lost, so a frame that has not been tracked yet yields no points.
  std::ranges::fill(view.features.span(), Feature{0, 0, {}, kTrackLost});
  return static_cast<bool>(view.features);
}

// The frames get no gradients, as the flow uses only the reference's.
bool allocateImages(Tracker& tracker, zvk::Size size, int maxFeatures) {
  if (!allocateView(tracker, size, maxFeatures, tracker.reference)) return false;
  for (int level = 0; level < tracker.levels; ++level) {
    for (GradientPlane* plane : {&tracker.gradients[level].x, &tracker.gradients[level].y}) {
      if (!plane->create(tracker.manager, size.width >> level, size.height >> level)) return false;
    }
  }
  for (int frame = 0; frame < tracker.frameCount; ++frame) {
    if (!allocateView(tracker, size, maxFeatures, tracker.frames[frame])) return false;
  }
  return true;
}

void loadPyramid(const OvraImage& image, int levels, const GrayPyramid& pyramid) {
  extractGrayData(image, pyramid[0]);
  // Each level is made from the one before, so the order matters. The sizes, each one shift
  // further, are exactly half rounded down, which reducePlane() accepts.
  for (int level = 1; level < levels; ++level) reducePlane(pyramid[level - 1], pyramid[level]);
}

void buildReferenceGradients(const Tracker& tracker) {
  for (int level = 0; level < tracker.levels; ++level) {
    buildGradients(tracker.reference.pyramid[level], tracker.gradients[level]);
  }
}

CornerSearch planSearch(zvk::Size size, int columns, int rows, int picksPerCell) {
  // Turns the grid to match the image: 8 columns by 6 rows become 6 by 8 for a portrait frame. A
  // square image keeps the grid as given.
  if (size.width != size.height && (size.width > size.height) != (columns > rows)) {
    std::swap(columns, rows);
  }
  // The radius is a quarter of a cell along the longer side: 4000 pixels in 8 cells give 125.
  return {.area = {kDetectionMargin, kDetectionMargin, size.width - kDetectionMargin,
                   size.height - kDetectionMargin},
          .columns = columns,
          .rows = rows,
          .picksPerCell = picksPerCell,
          .radius = std::max(size.width, size.height) / std::max(columns, rows) / 4};
}

// False when there is no memory for the search.
bool detectFeatures(Tracker& tracker, const CornerSearch& search) {
  const ManagedArray<Corner> corners(tracker.manager, tracker.reference.features.size());
  if (!corners) return false;
  const std::optional<int> count =
      calcHarrisMinEigenValue3x3(tracker.manager, tracker.gradients[0], search, corners.span());
  if (!count) return false;

  tracker.featureCount = *count;
  for (int i = 0; i < *count; ++i) {
    const Corner& corner = corners[i];
    // The descriptor comes from the full-size level, like the one trackFeature() compares it with.
    // The score is 0 because a reference point matches itself.
    tracker.reference.features[i] = {
        static_cast<float>(corner.x), static_cast<float>(corner.y),
        describePoint(tracker.reference.pyramid[0], corner.x, corner.y), 0};
  }
  return true;
}

void copyPositions(const TrackedView& view, int count, float* xOut, float* yOut) {
  // Both lists are needed; if either is null, neither is written.
  if (xOut == nullptr || yOut == nullptr) return;
  for (int i = 0; i < count; ++i) {
    xOut[i] = view.features[i].x;
    yOut[i] = view.features[i].y;
  }
}

bool hasFrame(const Tracker* tracker, int frameIndex) {
  return tracker != nullptr && frameIndex >= 0 && frameIndex < tracker->frameCount;
}

}  // namespace

Feature trackFeature(const FlowImages& images, const Feature& feature, FlowRules rules) {
  // The flow starts from a whole pixel, but its result is added to the unrounded position, so the
  // fraction is not lost.
  const auto x = static_cast<int>(std::lround(feature.x));
  const auto y = static_cast<int>(std::lround(feature.y));
  const std::optional<Displacement> move = calcOnePointOffsetXY(images, x, y, kWindowRadius, rules);
  if (!move) return {feature.x, feature.y, feature.descriptor, kTrackLost};

  // A move of 40 sixteenths shifts the position by 2.5 pixels, but the descriptor is taken 2
  // pixels on. The shift rounds down, so -5 sixteenths count as -1 pixel.
  const Descriptor found = describePoint(images.frame[0], x + (move->x >> kSubpixelBits),
                                         y + (move->y >> kSubpixelBits));
  return {feature.x + static_cast<float>(move->x) / kSubpixels,
          feature.y + static_cast<float>(move->y) / kSubpixels, found,
          hammingDistance(feature.descriptor, found)};
}

Tracker* createTracker(void* manager, const OvraImage* reference, int gridCols, int gridRows,
                       int picksPerCell, int maxFeatures, int frameCount, float* xOut, float* yOut,
                       const TrackerRules& rules) {
  if (reference == nullptr || frameCount < 1 || frameCount > kMaxTrackedFrames) return nullptr;
  if (gridCols < 1 || gridRows < 1 || maxFeatures < 1) return nullptr;
  void* memory = MMemAlloc(manager, sizeof(Tracker));
  if (memory == nullptr) return nullptr;

  const zvk::Size size = {reference->i32Width, reference->i32Height};
  OwnedTracker tracker(new (memory) Tracker);
  // Has to be set before allocateImages(), which takes all its memory from this manager.
  tracker->manager = manager;
  tracker->rules = rules;
  // 1280 x 720 itself still gets three levels; anything larger gets four.
  tracker->levels = size.area() <= kLargestThreeLevelArea ? 3 : kMaxTrackLevels;
  tracker->frameCount = frameCount;
  if (!allocateImages(*tracker, size, maxFeatures)) return nullptr;

  // The order is fixed: the gradients are computed from the pyramid, and the corner search reads
  // both.
  loadPyramid(*reference, tracker->levels, tracker->reference.pyramid);
  buildReferenceGradients(*tracker);
  const bool searched =
      detectFeatures(*tracker, planSearch(size, gridCols, gridRows, picksPerCell));
  // Depending on the rules, a tracker whose search ran out of memory is either given up or still
  // returned.
  if (!searched && rules.needsCornerSearch) return nullptr;
  copyPositions(tracker->reference, tracker->featureCount, xOut, yOut);
  return tracker.release();
}

int trackFrame(Tracker* tracker, const OvraImage* frame, float* xOut, float* yOut, int frameIndex,
               int update) {
  if (frame == nullptr || !hasFrame(tracker, frameIndex)) return 0;
  TrackedView& reference = tracker->reference;
  TrackedView& view = tracker->frames[frameIndex];
  loadPyramid(*frame, tracker->levels, view.pyramid);

  // Holds references to the pyramids, so they must not be swapped until the loop is done.
  const FlowImages images = {reference.pyramid, tracker->gradients, view.pyramid, tracker->levels};
  int found = 0;
  for (int i = 0; i < tracker->featureCount; ++i) {
    view.features[i] = trackFeature(images, reference.features[i], tracker->rules.flow);
    found += view.features[i].score != kTrackLost;
  }
  copyPositions(view, tracker->featureCount, xOut, yOut);

  // Makes this frame the new reference. It is limited to a single frame, since other views would
  // still hold matches to the old one.
  if (update != 0 && tracker->frameCount == 1) {
    // The planes have equal sizes, so swapping saves a copy, and the next frame overwrites the old
    // reference's.
    std::swap(reference.pyramid, view.pyramid);
    // Lost features come along at their last position and are tried again in the next frame.
    std::ranges::copy(view.features.span(), reference.features.data());
    buildReferenceGradients(*tracker);
  }
  return found;
}

int getTrackedPoints(const Tracker* tracker, int frameIndex, float* refX, float* refY, float* curX,
                     float* curY) {
  if (!hasFrame(tracker, frameIndex)) return 0;
  int count = 0;
  for (int i = 0; i < tracker->featureCount; ++i) {
    const Feature& found = tracker->frames[frameIndex].features[i];
    // A score of 44 is still accepted, 45 is not.
    if (found.score == kTrackLost || found.score > kWorstReliableScore) continue;
    // The output is packed, so its places are not feature numbers. Each list needs room for as
    // many entries as there are features.
    refX[count] = tracker->reference.features[i].x;
    refY[count] = tracker->reference.features[i].y;
    curX[count] = found.x;
    curY[count] = found.y;
    ++count;
  }
  return count;
}

void releaseTracker(void* manager, Tracker* tracker) {
  if (tracker == nullptr) return;
  // The tracker was built in place in raw memory, so its destructor is called by hand, and before
  // that memory goes back.
  std::destroy_at(tracker);
  MMemFree(manager, tracker);
}

}  // namespace zephyl
