// The yardstick of the burst denoisers: what one would assemble from OpenCV alone.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace zephyl::bench {

// The mean of 16-bit frames, grey or BGR, each remapped onto the first by DIS flow (medium preset)
// at half size. `white` is their largest value.
cv::Mat flowAlignedMean(const std::vector<cv::Mat>& frames, double white);

// The yardstick of a whole capture: a bracketed RAW burst developed by OpenCV alone. Each frame is
// demosaiced (edge-aware), the frames of each exposure level are averaged by flowAlignedMean, the
// brightest level's mean is denoised by non-local means (3, 3, 7, 21) and the levels are fused by
// Mertens' method. `raws` are CV_16UC1 mosaics in `bayerToBgr`'s layout with their exposures in
// `evs`, equal exposures next to each other. Gives the fused CV_32FC3 picture.
cv::Mat developBurst(const std::vector<cv::Mat>& raws, const std::vector<float>& evs,
                     int bayerToBgr, double white);

}  // namespace zephyl::bench
