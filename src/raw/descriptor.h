// A binary fingerprint of the surroundings of a point, which tells whether a feature was found
// again.
#pragma once

#include <array>
#include <cstdint>

#include "raw/track_image.h"

namespace zephyl {

// Each bit tells which of two small boxes near the point is the brighter.
using Descriptor = std::array<uint8_t, 32>;

// Beyond the plane its edge pixels repeat.
Descriptor describePoint(const GrayPlane& plane, int x, int y);

int hammingDistance(const Descriptor& a, const Descriptor& b);

}  // namespace zephyl
