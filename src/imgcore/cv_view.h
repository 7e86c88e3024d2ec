// Zero-copy views between our matrix and OpenCV's. A view does not keep its pixels alive.
#pragma once

#include <opencv2/core.hpp>

#include "imgcore/mat.h"

namespace zq {
using Mat = cv::Mat;
}

namespace zvk {

inline cv::Mat cvView(const Mat& m) {
  if (m.empty()) return {};
  return {m.rows, m.cols, m.type(), m.data, static_cast<size_t>(m.step)};
}

inline Mat zvkView(const cv::Mat& m) {
  if (m.empty()) return {};
  return {m.rows, m.cols, m.type(), m.data, static_cast<int>(m.step[0])};
}

}  // namespace zvk
