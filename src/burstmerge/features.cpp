/*
 * Forwards each step to the shared corner and tracking code and hands back its result, keeping no
 * state between calls.
 */
#include "burstmerge/features.h"

namespace zephyl {

Status HelvarPyramidDown(const GrayPlane& src, const GrayPlane& dst) {
  return reducePlane(src, dst);
}

Status HelvarBuildLevel(const GrayPlane& level, const Gradients& gradients, const GrayPlane* next) {
  // A failure here returns before the next level is touched, so `next` must not be read unless the
  // status is kOk.
  if (const Status status = buildGradients(level, gradients); status != kOk) return status;
  // The last level has no `next` and ends here; otherwise a failed reduction is returned although
  // the gradients are already written.
  return next == nullptr ? kOk : HelvarPyramidDown(level, *next);
}

void HelvarCornerResponseRow(const int* xx, const int* xy, const int* yy, int count,
                             int* responses) {
  calcMinEigenValieLine(xx, xy, yy, count, responses);
}

std::optional<int> HelvarDetectCorners(void* memory, const Gradients& gradients,
                                       const CornerSearch& search, std::span<Corner> corners) {
  return calcHarrisMinEigenValue3x3(memory, gradients, search, corners);
}

Descriptor HelvarComputeDescriptor(const GrayPlane& plane, int x, int y) {
  return describePoint(plane, x, y);
}

int HelvarHammingDistance(const Descriptor* a, const Descriptor* b) {
  // A 32-byte descriptor gives 8 * 32 = 256, the largest possible distance, so a missing one ranks
  // no closer than any real pair.
  constexpr int kAllBits = 8 * sizeof(Descriptor);
  return a == nullptr || b == nullptr ? kAllBits : hammingDistance(*a, *b);
}

GradientTensor HelvarStructureTensor(const Gradients& gradients, int x, int y, int radius) {
  return calcHessianMatrix(gradients, x, y, radius);
}

Feature HelvarTrackPoint(const FlowImages& images, const Feature& feature) {
  return trackFeature(images, feature, kBurstTracking.flow);
}

int HelvarTrackAll(Tracker* features, const OvraImage* frame, int frameIndex) {
  return trackFrame(features, frame, nullptr, nullptr, frameIndex, 0);
}

}  // namespace zephyl
