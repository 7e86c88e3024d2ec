// Inputs for the fusion's tests and benchmarks, made the way the pipeline makes them.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "imgcore/cv_view.h"
#include "runstate/globals.h"

namespace zephyl::test {

inline constexpr int kWhite14 = 16383;

// Sets the run globals, and clears them again.
class ScopedRun {
 public:
  explicit ScopedRun(int cameraMode, float ispGain = 1);
  ScopedRun(const ScopedRun&) = delete;
  ScopedRun& operator=(const ScopedRun&) = delete;
  ~ScopedRun();

  DUSKW_Param param;
};

// A copy in a matrix of ours.
zvk::Mat owned(const cv::Mat& image);
zvk::Mat filled(cv::Size size, int type, const cv::Scalar& value);
// 255 inside the rectangle.
zvk::Mat rectangleMask(cv::Size size, cv::Rect area);

// Linear radiance as a clipped 14-bit exposure, 16SC3.
zvk::Mat expose(const cv::Mat& radiance, double ev);

// Four brackets of a scene as the fusion's planes.
struct Brackets {
  explicit Brackets(const cv::Mat& radiance, const std::vector<double>& evs = {-4, -2, 0, 1});

  // RawHDRFusion_bgr on `sources`, which it overwrites.
  void fuseInto(const zvk::Mat& bgr, const std::vector<zvk::Mat>& sources) const;
  // The same on copies of the weight sources.
  zvk::Mat fuse() const;

  std::vector<zvk::Mat> maxLuma, y, u, v;
  zvk::Mat highlightGhosts, otherGhosts, portrait, sky;
  effect_param effect;
  std::vector<uint16_t> degamma;
};

}  // namespace zephyl::test
