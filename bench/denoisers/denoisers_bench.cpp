// Both denoisers on a 4000 x 3000 capture at the same time, as the night pipeline runs them,
// through the DSP runtime on the processor, against OpenCV's non-local means of the 8-bit image.
#include <opencv2/photo.hpp>

#include <thread>

#include "runners/raw_denoiser.h"
#include "runners/rgb_denoiser.h"
#include "support/measure.h"
#include "support/scene.h"

namespace zephyl::bench {
namespace {

const cv::Size kSize(4000, 3000);
constexpr double kWhite = 16383;

struct Capture {
  cv::Mat rgb;     // CV_16UC3 at 14 bits
  cv::Mat mosaic;  // CV_16UC1, RGGB
  cv::Mat coded;   // CV_8UC3, gamma-coded, for the yardstick
};

// Built on the first call and shared afterwards, so callers must copy what they mean to change.
const Capture& capture() {
  static const Capture made = [] {
    const cv::Mat radiance = test::Scene(kSize).radiance;
    Capture c;
    cv::Mat scaled;
    cv::min(radiance, 1.0, scaled);
    // Radiance is clipped at 1 first, so the brightest sample becomes 16383, the largest 14-bit
    // value.
    scaled.convertTo(c.rgb, CV_16UC3, kWhite);
    c.mosaic.create(kSize, CV_16UC1);
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        // Pixels are stored blue, green, red, so the index picks red where row and column are even
        // (2 - 0), green where one is odd (2 - 1) and blue where both are (2 - 2).
        c.mosaic.at<uint16_t>(y, x) = c.rgb.at<cv::Vec3w>(y, x)[2 - ((y % 2) + (x % 2))];
      }
    }
    cv::Mat gamma;
    cv::pow(scaled, 1 / 2.2, gamma);
    gamma.convertTo(c.coded, CV_8UC3, 255);
    return c;
  }();
  return made;
}

void bothDenoisersAgainstNonLocalMeans(benchmark::State& state) {
  const Capture& c = capture();
  PureluxRGBParam rgbParam;
  Purelux_RGB_GetDefaultParam(&rgbParam);
  rgbParam.iWidth = kSize.width;
  rgbParam.iHeight = kSize.height;
  rgbParam.iModelindex_rgb = 34;
  rgbParam.iUse_hta_rgb = 2;
  PureluxParam rawParam;
  Purelux_GetDefaultParam(&rawParam);
  rawParam.iWidth = kSize.width;
  rawParam.iHeight = kSize.height;
  rawParam.iModelindex = 11;
  rawParam.iUse_hta = 2;
  PureluxRGBHandle* rgb = nullptr;
  PureluxHandle* raw = nullptr;
  // The order matters: Pureluxcpu_Init is handed the raw handle that Purelux_Init has just been
  // given to fill, and a failure stops the chain.
  if (Purelux_Init_RGB(&rgb, &rgbParam) != kOk || Purelux_Init(&raw, &rawParam) != kOk ||
      Pureluxcpu_Init(nullptr, raw, &rawParam) != kOk) {
    state.SkipWithError("the denoisers did not start");
    return;
  }
  cv::Mat image, frame;
  Status rgbStatus = kOk, rawStatus = kOk;
  const double ours = bestSeconds(
      [&] {
        // The two run side by side, so the time is about that of the slower: 80 and 100 ms would
        // give some 100, not 180. Each thread writes its own status, and the join comes before
        // either is read.
        std::thread rawWorker(
            [&] { rawStatus = Purelux(raw, &rawParam, frame.ptr<uint16_t>(), nullptr, nullptr); });
        rgbStatus = Purelux_RGB(rgb, &rgbParam, image.ptr<uint16_t>());
        rawWorker.join();
      },
      3,
      [&] {
        c.rgb.copyTo(image);
        c.mosaic.copyTo(frame);
      });
  if (rgbStatus != kOk || rawStatus != kOk) state.SkipWithError("a denoiser failed");
  // Pureluxcpu_UnInit still takes the raw handle, so it goes before Purelux_UnInit.
  Pureluxcpu_UnInit(nullptr, raw, &rawParam);
  Purelux_UnInit(raw);
  Purelux_UnInit_RGB(rgb);

  cv::Mat filtered;
  const double yardstick =
      bestSeconds([&] { cv::fastNlMeansDenoisingColored(c.coded, filtered, 3, 3, 7, 21); }, 1);
  reportRatio(state, ours, yardstick);
}
ZEPHYL_BENCHMARK(bothDenoisersAgainstNonLocalMeans);

}  // namespace
}  // namespace zephyl::bench
