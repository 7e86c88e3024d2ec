/*
 * Loads PNG photographs as RGB, turns them into linear samples, adds seeded noise and measures the
 * damage as PSNR in the gamma domain. The search in noiseScaleFor runs addSensorNoise and
 * gammaPsnr on trial scales, so the scale it returns fits only the same samples, bits, shot, read
 * and seed.
 */
#include "support/photos.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace zephyl::test {
namespace {

cv::Mat readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    throw std::runtime_error("cannot read " + path);
  }
  // libpng converts to 8-bit RGB whatever the file's own format, so channel 0 is red, unlike
  // OpenCV's usual BGR.
  image.format = PNG_FORMAT_RGB;
  cv::Mat pixels(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3);
  if (png_image_finish_read(&image, nullptr, pixels.data, static_cast<png_int_32>(pixels.step),
                            nullptr) == 0) {
    throw std::runtime_error("cannot decode " + path);
  }
  return pixels;
}

}  // namespace

std::vector<cv::Mat> denoiserPhotos() {
  std::vector<cv::Mat> photos;
  for (const char* name : {"coffee.png", "rocket.png", "motorcycle.png"}) {
    photos.push_back(readPng(std::string(ZEPHYL_DENOISER_PHOTOS) + "/" + name));
  }
  return photos;
}

cv::Mat linearFromPhoto(const cv::Mat& photo, int bits) {
  const double peak = (1 << bits) - 1;
  cv::Mat linear(photo.size(), CV_16UC3);
  photo.forEach<cv::Vec3b>([&](const cv::Vec3b& v, const int* at) {
    cv::Vec3w& out = linear.at<cv::Vec3w>(at[0], at[1]);
    // At 14 bits a code of 128 gives (128 / 255)^2.2 x 16383, about 3596.
    for (int c = 0; c < 3; ++c)
      out[c] = static_cast<uint16_t>(std::lround(std::pow(v[c] / 255.0, 2.2) * peak));
  });
  return linear;
}

cv::Mat gammaDomain(const cv::Mat& samples, int bits) {
  cv::Mat values;
  samples.convertTo(values, CV_32F, 1.0 / ((1 << bits) - 1));
  cv::max(values, 0.0, values);
  // A 16-bit sample can exceed the peak, such as 20000 at 14 bits, and is held at 1.
  cv::min(values, 1.0, values);
  cv::pow(values, 1 / 2.2, values);
  return values;
}

cv::Mat addSensorNoise(const cv::Mat& samples, int bits, double scale, double shot, double read,
                       uint64_t seed) {
  const double peak = (1 << bits) - 1;
  std::mt19937_64 random(seed);
  std::normal_distribution<double> normal;
  cv::Mat noisy = samples.clone();
  auto* data = reinterpret_cast<uint16_t*>(noisy.data);
  const size_t count = noisy.total() * noisy.channels();
  for (size_t i = 0; i < count; ++i) {
    const double v = data[i] / peak;
    // Sigma follows the clean value, read before data[i] is overwritten; at v = 0 only the read
    // term is left.
    const double sigma = std::sqrt(scale * (shot * v + read));
    data[i] = static_cast<uint16_t>(
        std::clamp(std::lround((v + sigma * normal(random)) * peak), 0L, static_cast<long>(peak)));
  }
  return noisy;
}

double gammaPsnr(const cv::Mat& a, const cv::Mat& b, int bits) {
  const cv::Mat ga = gammaDomain(a, bits), gb = gammaDomain(b, bits);
  const double mse = cv::norm(ga, gb, cv::NORM_L2SQR) / (ga.total() * ga.channels());
  // The floor on the error caps identical images at 120 dB, where the logarithm would otherwise
  // get a division by zero.
  return 10 * std::log10(1.0 / std::max(mse, 1e-12));
}

double noiseScaleFor(const cv::Mat& samples, int bits, double target, double shot, double read,
                     uint64_t seed) {
  double low = 1e-6, high = 10.0;
  for (int step = 0; step < 40; ++step) {
    // The geometric mean halves the range on a log scale: the first trial is about 0.0032. More
    // noise lowers the PSNR, so a result above the target raises the lower bound.
    const double mid = std::sqrt(low * high);
    const double achieved =
        gammaPsnr(addSensorNoise(samples, bits, mid, shot, read, seed), samples, bits);
    (achieved > target ? low : high) = mid;
  }
  return std::sqrt(low * high);
}

}  // namespace zephyl::test
