/*
 * Turns images into viewable 8-bit pictures, makes seeded noise and measures how far two images
 * lie apart. The measures start from one signed double-precision difference, so unsigned inputs
 * cannot saturate at zero, and psnr builds on rmsDifference.
 */
#include "support/pictures.h"

#include <png.h>

namespace zephyl::test {
namespace {

cv::Mat difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat result;
  cv::subtract(a, b, result, cv::noArray(), CV_64F);
  return result;
}

}  // namespace

bool writePng(const std::string& path, const cv::Mat& image, double white) {
  cv::Mat bytes;
  // convertTo rounds and saturates, so values above `white` come out as 255 and negative ones as
  // 0.
  image.convertTo(bytes, CV_8U, 255 / white);
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  png.width = bytes.cols;
  png.height = bytes.rows;
  png.format = bytes.channels() == 3 ? PNG_FORMAT_BGR : PNG_FORMAT_GRAY;
  return png_image_write_to_file(&png, path.c_str(), 0, bytes.data, 0, nullptr) != 0;
}

cv::Mat displayLinear(const cv::Mat& image, double white) {
  cv::Mat coded;
  image.convertTo(coded, CV_32F, 1 / white);
  cv::pow(cv::max(coded, 0), 1 / 2.2, coded);
  coded.convertTo(coded, CV_8U, 255);
  return coded;
}

cv::Mat randomImage(cv::Size size, int type, double low, double high, uint64_t seed) {
  cv::Mat image(size, type);
  // As one channel, the image takes the same bounds for all its channels; reshape shares the
  // pixels, so `image` itself is filled.
  cv::RNG(seed).fill(image.reshape(1), cv::RNG::UNIFORM, low, high);
  return image;
}

double maxDifference(const cv::Mat& a, const cv::Mat& b) {
  const cv::Mat errors = difference(a, b);
  // The norm would pass over a NaN.
  return cv::checkRange(errors) ? cv::norm(errors, cv::NORM_INF) : INFINITY;
}

double rmsDifference(const cv::Mat& a, const cv::Mat& b) {
  return cv::norm(difference(a, b)) / std::sqrt(static_cast<double>(a.total()) * a.channels());
}

// Identical images give infinity for a positive peak.
double psnr(const cv::Mat& a, const cv::Mat& b, double peak) {
  return 20 * std::log10(peak / rmsDifference(a, b));
}

cv::Mat interior(const cv::Mat& image, int margin) {
  return image(cv::Rect(margin, margin, image.cols - 2 * margin, image.rows - 2 * margin));
}

}  // namespace zephyl::test
