// The steps of the library's feature detection and tracking, under its own names. The tracker in
// src/raw does this work for the night pipeline too; these are thin entries over its steps, with
// the burst's rules filled in.
#pragma once

#include <optional>
#include <span>

#include "raw/corners.h"
#include "raw/tracker.h"

namespace zephyl {

// Smooths with 1 2 1 both ways and halves; kBadArgument (2), with nothing written, when the
// destination is more than half the source either way.
Status HelvarPyramidDown(const GrayPlane& src, const GrayPlane& dst);

// The gradients of one level and, when `next` is given, the next level down.
Status HelvarBuildLevel(const GrayPlane& level, const Gradients& gradients, const GrayPlane* next);

// The corner responses of a row from its three-row column sums, which begin one column left.
void HelvarCornerResponseRow(const int* xx, const int* xy, const int* yy, int count,
                             int* responses);

// The strongest corners of each cell of the search's grid; nothing without memory for the search.
std::optional<int> HelvarDetectCorners(void* memory, const Gradients& gradients,
                                       const CornerSearch& search, std::span<Corner> corners);

// The 256-bit descriptor of the plane's pixel (x, y).
Descriptor HelvarComputeDescriptor(const GrayPlane& plane, int x, int y);

// How many bits differ, 0 to 256; 256 when either descriptor is missing.
int HelvarHammingDistance(const Descriptor* a, const Descriptor* b);

// The gradient tensor's means over the window of half-size `radius` around (x, y).
GradientTensor HelvarStructureTensor(const Gradients& gradients, int x, int y, int radius);

// One feature followed into the frame of `images` by the burst's rules (score kTrackLost and the
// start position when it is lost).
Feature HelvarTrackPoint(const FlowImages& images, const Feature& feature);

// Every feature of the set followed into frame `frameIndex`: how many were found.
int HelvarTrackAll(Tracker* features, const OvraImage* frame, int frameIndex);

}  // namespace zephyl
