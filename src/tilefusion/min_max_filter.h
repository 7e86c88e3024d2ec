// The minimum or maximum over a rectangle, at three comparisons an element and axis whatever its
// size (van Herk, Gil and Werman).
#pragma once

#include "imgcore/cv_view.h"

namespace zq {

inline constexpr int kFilterMaximum = 0;
inline constexpr int kFilterMinimum = 1;

// Each channel on its own, with the window of 2 x radius + 1 clipped to the matrix. A radius of 0
// on either axis makes the call a copy; a negative one leaves that axis alone. Of `operation` only
// bit 0 counts.
void minMaxFilter(const Mat& src, Mat& dst, cv::Size radius, int operation);

}  // namespace zq
