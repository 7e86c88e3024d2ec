/*
 * Times QEN_ZEPHYL_CorrectImage on one 12-megapixel frame against a chain of OpenCV calls and
 * reports the ratio. Both sides start from the same shot, camera and colour matrix. OpenCvChain
 * does its set-up in the constructor, so run holds just the per-frame work.
 */
#include <opencv2/imgproc.hpp>
#include <span>

#include "support/library.h"
#include "support/measure.h"

namespace zephyl::bench {
namespace {

const cv::Size kSize(4000, 3000);
// Each row sums to 1, so a neutral grey stays as it is: in the first, 1.5 - 0.3 - 0.2 = 1.
const cv::Matx33f kMatrix(1.5f, -0.3f, -0.2f, -0.2f, 1.4f, -0.2f, -0.1f, -0.4f, 1.5f);

// The same chain from OpenCV calls. It has every advantage: its gain map and curve are ready, its
// buffers are kept between runs, and it leaves the chroma at full size.
class OpenCvChain {
 public:
  explicit OpenCvChain(const test::Camera& camera) : black_(camera.blackLevel) {
    cv::Mat shading;
    cv::resize(cv::Mat(camera.shadingTable(), true).reshape(1, 13), shading, kSize);
    const auto [r, g, b] = camera.whiteBalance;
    const cv::Mat balance = cv::repeat(cv::Mat(cv::Matx22f(r, g, g, b)), 1500, 2000);
    // Gains are held in steps of 1/1024, with 1.0 as 1024, which run divides out again; 16 bits
    // cap them just below 64.
    cv::multiply(shading, balance, gains_, 1024, CV_16U);
    for (int i = 0; i < 1024; ++i) curve_[i] = cvRound(1023 * std::pow(i / 1023.0, 0.6));
  }

  void run(const cv::Mat& raw) {
    cv::subtract(raw, black_, corrected_);
    cv::multiply(corrected_, gains_, corrected_, 1.0 / 1024);
    cv::cvtColor(corrected_, rgb_, cv::COLOR_BayerRGGB2RGB_EA);
    cv::transform(rgb_, mixed_, kMatrix);
    // cv::LUT takes only 8-bit images.
    cv::parallel_for_({0, mixed_.rows}, [&](const cv::Range& rows) {
      auto* first = mixed_.ptr<uint16_t>(rows.start);
      for (uint16_t& v : std::span(first, rows.size() * mixed_.step1())) {
        // The matrix can push a 16-bit sample past 1023, the curve's last index.
        v = curve_[std::min<int>(v, 1023)];
      }
    });
    cv::cvtColor(mixed_, yuv_, cv::COLOR_RGB2YCrCb);
  }

 private:
  double black_;
  std::array<uint16_t, 1024> curve_;
  cv::Mat gains_, corrected_, rgb_, mixed_, yuv_;
};

void correctImageAgainstOpenCv(benchmark::State& state) {
  const test::Camera camera{.vignetting = 0.8f, .gain = 8};
  const test::Frame original = shoot(test::Scene(kSize), camera);
  test::Frame frame = original;
  // A copied cv::Mat shares its pixels, so without the clone the library would be working on the
  // original's buffer.
  frame.raw = original.raw.clone();

  const test::Library library(kSize);
  const RawInfo raw = rawInfoOf(camera);
  const InputInfo input = inputInfoOf(frame);
  const CameraInfo colour = {kMatrix.val};
  test::OutputImage output(kSize);
  const auto ours = [&] {
    if (QEN_ZEPHYL_CorrectImage(library.handle, &raw, &colour, &input, output.record()) != 0) {
      state.SkipWithError("QEN_ZEPHYL_CorrectImage failed");
    }
  };
  OpenCvChain chain(camera);
  reportRatio(state, bestSeconds(ours, 7, [&] { original.raw.copyTo(frame.raw); }),
              bestSeconds([&] { chain.run(original.raw); }, 7));
}
ZEPHYL_BENCHMARK(correctImageAgainstOpenCv);

}  // namespace
}  // namespace zephyl::bench
