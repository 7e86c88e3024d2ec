// The camera stack's side of the public header: the records that describe synthetic frames, and an
// output image to look at.
#pragma once

#include <opencv2/core.hpp>

#include "support/scene.h"
#include "zephyl/zephyl.h"

namespace zephyl::test {

inline constexpr int kNightLuxIndex = 400;

// The brackets differ in shutter time only, and lens shading is on.
RawInfo rawInfoOf(const Camera& camera, float ev = 0);

// Frame `index` of a burst of `count`, in slot 0.
InputInfo inputInfoOf(const Frame& frame, int index = 0, int count = 1);

class OutputImage {
 public:
  // What every sample holds at first; no output value is as large.
  static constexpr uint16_t kUnwritten = 0xABCD;

  // Each row is followed by `padding` further samples.
  explicit OutputImage(cv::Size size, int padding = 0);

  InputInfo* record() { return &record_; }
  bool isUntouched() const;
  bool operator==(const OutputImage& other) const;

  // CV_32FC3 from 0 to 1023, as a display would decode it.
  cv::Mat bgr() const;

  cv::Mat luma;    // CV_16UC1
  cv::Mat chroma;  // CV_16UC2, at half size

 private:
  InputInfo record_ = {};
};

}  // namespace zephyl::test
