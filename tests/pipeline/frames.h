// Frame records over OpenCV images, for the tests of single steps.
#pragma once

#include "imgcore/cv_view.h"
#include "runstate/frame.h"

namespace zephyl::test {

inline _tag_RAWImage recordOf(const cv::Mat& raw, int depth = 14, BayerPattern pattern = QBP_RGGB) {
  return {.data = raw.data,
          .i32Width = raw.cols,
          .i32Height = raw.rows,
          .step = static_cast<int>(raw.step),
          .depth = depth,
          .bayer = pattern,
          .sensorGain = 1,
          .ispGain = 1,
          .totalGain = 1,
          .shutter = 1,
          .awb_gain = {1, 1, 1}};
}

// The four samples of the cell at (x, y), by Bayer position.
inline std::array<int, 4> cellAt(const cv::Mat& raw, int x = 0, int y = 0) {
  const cv::Mat_<uint16_t> cell(2, 2, const_cast<uint16_t*>(raw.ptr<uint16_t>(y) + x), raw.step);
  return {cell(0, 0), cell(0, 1), cell(1, 0), cell(1, 1)};
}

}  // namespace zephyl::test
