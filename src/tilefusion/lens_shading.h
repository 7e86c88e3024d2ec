// Multiplies a mosaic by gains interpolated from four small tables that span it.
#pragma once

#include <array>

#include "imgcore/cv_view.h"

namespace zephyl {

// The image is 16-bit signed and changes in place. The float tables, one for each position of a
// cell, have sides of at least 3 and at most half the image's.
void SorvaneLensShading(zq::Mat image, const std::array<zq::Mat, 4>& tables);

}  // namespace zephyl
