/*
 * Turns linear radiance into the input of the fusion: exposures clipped to 14 bits, their YUV
 * planes coded through a gamma table, and the inverse table that goes to the fusion with them. The
 * run globals live outside the brackets, so a test sets them with a ScopedRun before it fuses.
 */
#include "fixtures.h"

#include <cmath>

#include "fusion/hdr_fusion.h"
#include "fusion/yuv16.h"
#include "imgcore/curves.h"
#include "runstate/log.h"

namespace zephyl::test {

ScopedRun::ScopedRun(int cameraMode, float ispGain) {
  GlobalCameraMode = cameraMode;
  GlobalIspGain = ispGain;
  GlobalDwaramVoid = &param;
}

ScopedRun::~ScopedRun() {
  // Everything goes to zero, not to its earlier value, so a nested run would clear the outer one's
  // settings.
  GlobalCameraMode = GlobalLuxIndex = 0;
  GlobalIspGain = GlobalTotalGain = GlobalLowTotalGain = 0;
  GlobalDwaramVoid = nullptr;
  setLogLevel(0);
}

zvk::Mat owned(const cv::Mat& image) { return zvk::zvkView(image).clone(); }

zvk::Mat filled(cv::Size size, int type, const cv::Scalar& value) {
  return owned(cv::Mat(size, type, value));
}

zvk::Mat rectangleMask(cv::Size size, cv::Rect area) {
  zvk::Mat mask = filled(size, CV_8UC1, 0);
  cvView(mask)(area).setTo(255);
  return mask;
}

zvk::Mat expose(const cv::Mat& radiance, double ev) {
  cv::Mat bgr;
  // The conversion saturates at 32767 before the clip: radiance 1.2 at ev 0 gives 19660, stored as
  // 16383.
  radiance.convertTo(bgr, CV_16S, kWhite14 * std::exp2(ev));
  cv::min(bgr, cv::Scalar::all(kWhite14), bgr);
  return owned(bgr);
}

Brackets::Brackets(const cv::Mat& radiance, const std::vector<double>& evs)
    : highlightGhosts(filled(radiance.size(), CV_8UC1, 0)),
      otherGhosts(highlightGhosts.clone()),
      degamma(kWhite14 + 1) {
  constexpr float kGamma = 2.3f;
  // One entry for each code from 0 to 16383.
  std::vector<uint16_t> gamma(kWhite14 + 1);
  calc_gamma_table(gamma.data(), 14, kGamma);
  calc_degamma_table(degamma.data(), 14, 1 / kGamma);
  for (const double ev : evs) {
    for (auto* planes : {&maxLuma, &y})
      planes->emplace_back(radiance.rows, radiance.cols, CV_16SC1);
    for (auto* planes : {&u, &v})
      planes->emplace_back(radiance.rows / 2, radiance.cols / 2, CV_16SC1);
    bgr16toyuv16(expose(radiance, ev), maxLuma.back(), y.back(), u.back(), v.back(), gamma.data());
  }
}

void Brackets::fuseInto(const zvk::Mat& bgr, const std::vector<zvk::Mat>& sources) const {
  RawHDRFusion_bgr(sources, y, u, v, highlightGhosts, otherGhosts, portrait, {}, sky, {}, {}, bgr,
                   0, nullptr, degamma.data(), effect);
}

zvk::Mat Brackets::fuse() const {
  std::vector<zvk::Mat> sources;
  // Copies, because the fusion overwrites its sources; the brackets can then be fused again.
  for (const zvk::Mat& plane : maxLuma) sources.push_back(plane.clone());
  zvk::Mat bgr(y[0].size(), CV_16SC3);
  fuseInto(bgr, sources);
  return bgr;
}

}  // namespace zephyl::test
