// The face mask's guided filters on one thread, against the same filter composed of OpenCV's
// float box filters on one thread.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face_mask/filters.h"
#include "support/measure.h"

namespace zephyl::bench {
namespace {

constexpr int kWidth = 1000, kHeight = 750, kRuns = 5;
constexpr float kEps = 50.0f;

// The guided filter as the textbook writes it, in float.
cv::Mat openCvGuided(const cv::Mat& guide, const cv::Mat& input, int r) {
  const cv::Size window(2 * r + 1, 2 * r + 1);
  cv::Mat I, p;
  guide.convertTo(I, CV_32F);
  input.convertTo(p, CV_32F);
  auto mean = [&](const cv::Mat& m) {
    cv::Mat out;
    cv::boxFilter(m, out, CV_32F, window, {-1, -1}, true, cv::BORDER_REPLICATE);
    return out;
  };
  const cv::Mat meanI = mean(I), meanP = mean(p);
  const cv::Mat var = mean(I.mul(I)) - meanI.mul(meanI);
  const cv::Mat cov = mean(I.mul(p)) - meanI.mul(meanP);
  // The slope is near 1 where the input follows a strongly varying guide and 0 where the guide is
  // flat: with guide equal to input, a variance of 450 gives 450 / 500 = 0.9. kEps also keeps the
  // divisor away from zero in flat windows.
  const cv::Mat a = cov / (var + kEps);
  const cv::Mat b = meanP - a.mul(meanI);
  cv::Mat q;
  // Averaging a and b blends the windows that cover a pixel; the conversion rounds and saturates
  // to 0..255.
  cv::Mat(mean(a).mul(I) + mean(b)).convertTo(q, CV_8U);
  return q;
}

void guidedFilterAgainstOpenCv(benchmark::State& state) {
  const auto r = static_cast<int>(state.range(0));
  const auto step = static_cast<int>(state.range(1));  // 0: the full-resolution filter
  // OpenCV's thread count outlives this function, so it is put back once both sides are timed.
  const int previousThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat guide(kHeight, kWidth, CV_8U), input(kHeight, kWidth, CV_8U),
      ours(kHeight, kWidth, CV_8U);
  cv::RNG(3).fill(guide, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(guide, guide, {0, 0}, 3);
  cv::RNG(4).fill(input, cv::RNG::UNIFORM, 0, 256);
  // The view borrows the Mat's pixels, so the Mat must outlive it and keep its buffer; ours
  // therefore has its size from the start.
  auto view = [](cv::Mat& m) {
    QvslImage image{};
    image.dwWidth = static_cast<uint32_t>(m.cols), image.dwHeight = static_cast<uint32_t>(m.rows);
    image.fmtImg = FORMAT_GRAY;
    image.pixelArray.chunky.dwImgLine = static_cast<uint32_t>(m.step);
    image.pixelArray.chunky.pPixel = m.data;
    return image;
  };
  QvslImage I = view(guide), p = view(input), q = view(ours);
  const double ourSeconds = bestSeconds(
      [&] {
        if (step == 0) {
          // kWidth can serve as the row stride too, because these Mats are 8-bit and have no gaps
          // between rows.
          qenvslr_GuidFilter_1C(nullptr, guide.data, input.data, ours.data, kWidth, kWidth, kHeight,
                                r, kEps);
        } else {
          qenvslr_FastGuidedFilter_1C(nullptr, &I, &p, &q, r, step, kEps);
        }
      },
      kRuns);
  cv::Mat theirs;
  // The yardstick filters at full resolution even when step is 4.
  const double openCvSeconds = bestSeconds([&] { theirs = openCvGuided(guide, input, r); }, kRuns);
  cv::setNumThreads(previousThreads);
  reportRatio(state, ourSeconds, openCvSeconds);
}
ZEPHYL_BENCHMARK(guidedFilterAgainstOpenCv)
    ->ArgNames({"radius", "step"})
    ->ArgsProduct({{4, 16}, {0, 4}});

}  // namespace
}  // namespace zephyl::bench
