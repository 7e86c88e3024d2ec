// Differences between a thumbnail and the reference, and the tests of which ones are too large to
// be noise. All planes are 8-bit and of one size; the tests give 0 or 255.
#pragma once

#include "imgcore/mat.h"
#include "zephyl/zephyl.h"

namespace zephyl {

// |reference - frame| strictly inside the rectangle where the frame is not 0, and 0 elsewhere.
zvk::Mat get_diffMap1(const zvk::Mat& frame, const zvk::Mat& reference, const OvraRect& crop);

// The same, and also 0 where the frame without its brightness match is 0.
zvk::Mat get_diffMap2(const zvk::Mat& frame, const zvk::Mat& reference, const zvk::Mat& plain,
                      const OvraRect& crop);

// diff > threshold + a sixteenth of the reference, or of 128 where that is darker.
zvk::Mat get_hard_diffMap(const zvk::Mat& diff, const zvk::Mat& reference, int threshold);

// Likewise, but the allowance vanishes where the reference clips. The second is the more sensitive.
zvk::Mat get_hard_diffMap1(const zvk::Mat& diff, const zvk::Mat& reference, int threshold,
                           float gain);
zvk::Mat get_hard_diffMap2(const zvk::Mat& diff, const zvk::Mat& reference, int threshold,
                           float gain);

}  // namespace zephyl
