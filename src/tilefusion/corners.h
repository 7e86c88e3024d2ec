// A few strong Harris corners, spread over the image and placed to a fraction of a pixel.
#pragma once

#include <vector>

#include "imgcore/cv_view.h"

namespace zephyl {

// At most 97, strongest first, each the maximum of a `window` around it. None when the 8-bit image,
// whose longer side is at least 16, has fewer than four such maxima.
std::vector<cv::Point2f> SorvaneDetectCorners(const zq::Mat& gray, cv::Size window);

}  // namespace zephyl
