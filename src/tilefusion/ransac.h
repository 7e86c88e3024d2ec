// A homography from point pairs of which some are wrong. The same pairs always give the same
// answer.
#pragma once

#include <opencv2/core.hpp>
#include <span>
#include <vector>

namespace zephyl {

using PointSpan = std::span<const cv::Point2f>;

struct SorvaneRansacParams {
  int maxIters;
  float threshold;   // an inlier's largest reprojection error, in pixels
  float confidence;  // of having drawn one sample without an outlier, at which to stop early
};

// The model maps source to destination and ends in 1; the mask is 1 for its inliers.
bool SorvaneRansacHomography(const SorvaneRansacParams& params, PointSpan source,
                             PointSpan destination, cv::Matx33d& model, std::vector<uint8_t>& mask);

// The normalised direct linear fit. False, with the model untouched, for points without spread.
bool SorvaneHomographyKernel(PointSpan source, PointSpan destination, cv::Matx33d& model);

// Whether a sample can give a sound model: no line through its last point and two others, and four
// points either all keep their orientation or all lose it.
bool SorvaneCheckSubset(PointSpan source, PointSpan destination);

}  // namespace zephyl
