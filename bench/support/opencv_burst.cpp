/*
 * Averages frames of one exposure after warping them onto the first, and develops a whole burst by
 * calling that mean once for each exposure level. Samples keep their input range through
 * demosaicing and averaging; `white` scales them to 8 bits only for the flow estimate and for the
 * denoising and fusion at the end.
 */
#include "support/opencv_burst.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/video/tracking.hpp>

namespace zephyl::bench {

cv::Mat flowAlignedMean(const std::vector<cv::Mat>& frames, double white) {
  const auto halfSizeGrey = [white](const cv::Mat& frame) {
    cv::Mat grey;
    cv::resize(frame, grey, {}, 0.5, 0.5, cv::INTER_AREA);
    if (grey.channels() == 3) cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey, CV_8U, 255 / white);
    return grey;
  };
  const cv::Ptr<cv::DISOpticalFlow> dis =
      cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
  const cv::Mat reference = halfSizeGrey(frames[0]);
  cv::Mat sum, map, aligned;
  // The first frame enters the sum unwarped, so the loop starts at 1 while the divisor stays the
  // full frame count. Float leaves room for sums beyond 16 bits.
  frames[0].convertTo(sum, CV_32F);
  for (size_t i = 1; i < frames.size(); ++i) {
    cv::Mat flow;
    dis->calc(reference, halfSizeGrey(frames[i]), flow);
    cv::resize(flow, map, frames[i].size());
    // The enlarged flow still counts half-size pixels, so it is doubled before the pixel's own
    // position is added: a flow of (1.5, 0) at column 100 samples column 103.
    map.forEach<cv::Point2f>(
        [](cv::Point2f& p, const int* at) { p = 2 * p + cv::Point2f(cv::Point(at[1], at[0])); });
    cv::remap(frames[i], aligned, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    cv::accumulate(aligned, sum);
  }
  sum.convertTo(aligned, CV_16U, 1.0 / static_cast<double>(frames.size()));
  return aligned;
}

cv::Mat developBurst(const std::vector<cv::Mat>& raws, const std::vector<float>& evs,
                     int bayerToBgr, double white) {
  std::vector<std::vector<cv::Mat>> levels;
  std::vector<float> levelEvs;
  for (size_t i = 0; i < raws.size(); ++i) {
    // Levels are split where neighbours differ: -4, -2, -2, 0 gives three.
    if (i == 0 || evs[i] != evs[i - 1]) {
      levels.emplace_back();
      levelEvs.push_back(evs[i]);
    }
    cv::Mat bgr;
    cv::demosaicing(raws[i], bgr, bayerToBgr);
    levels.back().push_back(std::move(bgr));
  }
  const auto brightest = static_cast<size_t>(std::ranges::max_element(levelEvs) - levelEvs.begin());
  std::vector<cv::Mat> exposures;
  for (size_t level = 0; level < levels.size(); ++level) {
    cv::Mat eight;
    flowAlignedMean(levels[level], white).convertTo(eight, CV_8U, 255 / white);
    if (level == brightest) {
      cv::Mat denoised;
      cv::fastNlMeansDenoisingColored(eight, denoised, 3, 3, 7, 21);
      eight = denoised;
    }
    exposures.push_back(eight);
  }
  cv::Mat fused;
  cv::createMergeMertens()->process(exposures, fused);
  return fused;
}

}  // namespace zephyl::bench
