/*
 * Fills the capture records from a synthetic camera and frame, and provides the image that
 * receives the output. Both record functions start from zeroed structures, so whatever they do not
 * set stays 0. An OutputImage's record points into its own planes, which must therefore stay
 * allocated while the record is in use.
 */
#include "support/camera_records.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "imgcore/bayer.h"

namespace zephyl::test {

RawInfo rawInfoOf(const Camera& camera, float ev) {
  constexpr float kShutterMs = 64;
  RawInfo info = {};
  // Each step of ev doubles the time: -2 gives 16 ms, 0 gives 64 ms.
  info.fShutter = kShutterMs * std::exp2(ev);
  info.fSensorGain = info.fTotalGain = std::max(camera.gain, 1.0f);
  info.fIspGain = info.fAdrcGain = 1;
  info.lLuxIndex = kNightLuxIndex;
  info.bEnableLSC = 1;
  const std::vector<float> shading = camera.shadingTable();
  for (int i = 0; i < 4; ++i) {
    info.lBlackLevel[i] = camera.blackLevel;
    // Channels are numbered by position in the Bayer pattern, the white balance by colour.
    info.fWbGains[i] = camera.whiteBalance[BayerLayout(camera.pattern).rgbIndex(i)];
    info.nLscChannelLength[i] = static_cast<int32_t>(shading.size());
    std::ranges::copy(shading, info.fLensShadingTable[i]);
  }
  return info;
}

InputInfo inputInfoOf(const Frame& frame, int index, int count) {
  InputInfo info = {};
  info.i32CameraState = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
  info.nCurIndex = index;
  info.ImgNum = count;
  info.InputImages[0] = frame.image();
  info.InputImagesEV[0] = frame.shot.ev;
  info.i32InputFd[0] = -1;
  return info;
}

OutputImage::OutputImage(cv::Size size, int padding) {
  const auto plane = [&](int rows) {
    // The view hides the padding but keeps the wider row step.
    return cv::Mat(rows, size.width + padding, CV_16UC1, kUnwritten).colRange(0, size.width);
  };
  luma = plane(size.height);
  // Half the rows, with neighbouring samples paired: an 8 x 6 image gets 4 x 3 chroma pairs.
  chroma = plane(size.height / 2).reshape(2);
  record_.ImgNum = 1;
  record_.InputImages[0] = {0,
                            size.width,
                            size.height,
                            {luma.data, chroma.data},
                            {static_cast<int>(luma.step), static_cast<int>(chroma.step)}};
  record_.i32InputFd[0] = -1;
}

bool OutputImage::isUntouched() const {
  return cv::countNonZero(luma != kUnwritten) == 0 &&
         cv::countNonZero(chroma.reshape(1) != kUnwritten) == 0;
}

bool OutputImage::operator==(const OutputImage& other) const {
  return cv::norm(luma, other.luma, cv::NORM_INF) == 0 &&
         cv::norm(chroma, other.chroma, cv::NORM_INF) == 0;
}

cv::Mat OutputImage::bgr() const {
  cv::Mat y, uv, yuv, result;
  luma.convertTo(y, CV_32F);
  chroma.convertTo(uv, CV_32F, 1, -512);
  cv::resize(uv, uv, y.size());
  cv::merge(std::vector{y, uv}, yuv);
  // The rows give blue, green and red in that order.
  const cv::Matx33f jfif(1, 1.772f, 0, 1, -0.344136f, -0.714136f, 1, 0, 1.402f);
  cv::transform(yuv, result, jfif);
  return result;
}

}  // namespace zephyl::test
