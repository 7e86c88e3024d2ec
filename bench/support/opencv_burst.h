// The yardstick of the burst denoisers: what one would assemble from OpenCV alone.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace zephyl::bench {

// The mean of 16-bit frames, grey or BGR, each remapped onto the first by DIS flow (medium preset)
// at half size. `white` is their largest value.
cv::Mat flowAlignedMean(const std::vector<cv::Mat>& frames, double white);

}  // namespace zephyl::bench
