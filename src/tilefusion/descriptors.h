// 256-bit descriptors of points, by which a tracked corner is checked against its original.
#pragma once

#include <bitset>
#include <span>
#include <vector>

#include "imgcore/cv_view.h"

namespace zephyl {

using SorvaneDescriptor = std::bitset<256>;

class SorvaneDescriptorExtractor {
 public:
  // Each bit compares two smoothed pixels near the point; a point outside the image gets zeros.
  std::vector<SorvaneDescriptor> compute(const zq::Mat& src, std::span<const cv::Point2f> points);

 private:
  zq::Mat framed_;  // the smoothed image in a frame of zeros, kept from one call to the next
};

}  // namespace zephyl
