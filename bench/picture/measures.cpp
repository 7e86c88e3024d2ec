/*
 * Scores a picture against its reference with stateless functions that work mostly on luma.
 * detailBand feeds both the correlation of fine detail and the search for the most detailed area.
 * Noise takes two steps: flatAreas derives a mask from the truth alone, and flatNoise reads the
 * error's spread under it, so several pictures can be judged on the same pixels.
 */
#include "picture/measures.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "support/pictures.h"

namespace zephyl::bench {
namespace {

constexpr int kMargin = 16;  // pixels left out at the borders, where filters reflect
constexpr double kFineSigma = 0.8, kCoarseSigma = 3;
constexpr double kLogFloor = 4;  // output levels, so that black does not dominate the log
constexpr int kFlatWindow = 11;
constexpr double kFlatSpread = 1.5;  // output levels
constexpr double kFlattestShare = 0.1;

// The weights follow the B, G, R channel order and sum to 1, so luma keeps the picture's 0 to 1023
// scale.
cv::Mat luma(const cv::Mat& picture) {
  cv::Mat y;
  cv::transform(picture, y, cv::Matx13f(0.114f, 0.587f, 0.299f));
  return y;
}

double mean(const cv::Mat& values, const cv::Mat& mask = {}) { return cv::mean(values, mask)[0]; }

}  // namespace

double outputPsnr(const cv::Mat& picture, const cv::Mat& clean) {
  return test::psnr(picture, clean, kOutputWhite);
}

cv::Mat detailBand(const cv::Mat& picture) {
  cv::Mat logLuma = cv::max(luma(picture), 0) + kLogFloor;
  cv::log(logLuma, logLuma);
  cv::Mat fine, coarse;
  cv::GaussianBlur(logLuma, fine, {}, kFineSigma);
  cv::GaussianBlur(logLuma, coarse, {}, kCoarseSigma);
  // A brightness factor adds a constant to the log, which this difference cancels wherever luma is
  // well above the floor.
  return fine - coarse;
}

double detailCorrelation(const cv::Mat& picture, const cv::Mat& truth) {
  const cv::Mat a = test::interior(detailBand(picture), kMargin);
  const cv::Mat b = test::interior(detailBand(truth), kMargin);
  const double meanA = mean(a), meanB = mean(b);
  const cv::Mat da = a - meanA, db = b - meanB;
  const double cross = da.dot(db), normA = da.dot(da), normB = db.dot(db);
  // The lower bound on the divisor makes a band without variation score 0 instead of dividing by
  // zero.
  return cross / std::max(std::sqrt(normA * normB), 1e-30);
}

cv::Mat flatAreas(const cv::Mat& truth) {
  const cv::Mat y = luma(truth);
  cv::Mat average, square;
  cv::boxFilter(y, average, CV_32F, {kFlatWindow, kFlatWindow});
  cv::boxFilter(y.mul(y), square, CV_32F, {kFlatWindow, kFlatWindow});
  // Mean square less squared mean is the variance; rounding can push it just below zero, where the
  // root would give NaN.
  cv::Mat spread = cv::max(square - average.mul(average), 0);
  cv::sqrt(spread, spread);
  // The spread that the flattest share stays under, from the interior only.
  std::vector<float> values(test::interior(spread, kMargin).clone().reshape(1, 1));
  const auto share =
      static_cast<std::ptrdiff_t>(kFlattestShare * static_cast<double>(values.size()));
  std::nth_element(values.begin(), values.begin() + share, values.end());
  const double limit = std::max(kFlatSpread, static_cast<double>(values[share]));
  cv::Mat flat = spread < limit;
  const cv::Mat inside = cv::Mat::zeros(flat.size(), CV_8U);
  test::interior(inside, kMargin).setTo(255);
  return flat & inside;
}

double flatNoise(const cv::Mat& picture, const cv::Mat& clean, const cv::Mat& flat) {
  const cv::Mat error = luma(picture) - luma(clean);
  cv::Scalar average, spread;
  // The standard deviation leaves out the mean error, so an even brightness shift does not count
  // as noise.
  cv::meanStdDev(error, average, spread, flat);
  return spread[0];
}

cv::Rect mostDetailed(const cv::Mat& truth, cv::Size size) {
  cv::Mat energy = detailBand(truth);
  energy = energy.mul(energy);
  cv::Rect best({}, size);
  double most = -1;
  // Steps are half the size, so each side must be at least 2. Areas stay whole: 500 wide in 1600
  // columns starts at 0 to 1000, and the last 100 columns go unsearched.
  for (int y = 0; y + size.height <= truth.rows; y += size.height / 2) {
    for (int x = 0; x + size.width <= truth.cols; x += size.width / 2) {
      const cv::Rect area({x, y}, size);
      const double sum = cv::sum(energy(area))[0];
      if (sum > most) {
        most = sum;
        best = area;
      }
    }
  }
  return best;
}

}  // namespace zephyl::bench
