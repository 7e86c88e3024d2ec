// Photographs for judging the denoisers, and the noise of a sensor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace zephyl::test {

// The photographs kept beside the tests, as 8-bit RGB images.
std::vector<cv::Mat> denoiserPhotos();

// 8-bit gamma-coded RGB to linear samples of `bits` (CV_16UC3, same channel order).
cv::Mat linearFromPhoto(const cv::Mat& photo, int bits);

// Samples through the networks' gamma 1 / 2.2 into [0, 1] (CV_32F, same channels).
cv::Mat gammaDomain(const cv::Mat& samples, int bits);

// Shot and read noise on linear 16-bit samples of `bits`: variance scale x (shot x v + read) in
// units of the full scale. The same seed gives the same noise.
cv::Mat addSensorNoise(const cv::Mat& samples, int bits, double scale, double shot, double read,
                       uint64_t seed);

// The scale of addSensorNoise that brings the gamma-domain PSNR of the samples to `target` dB.
double noiseScaleFor(const cv::Mat& samples, int bits, double target, double shot, double read,
                     uint64_t seed);

double gammaPsnr(const cv::Mat& a, const cv::Mat& b, int bits);

}  // namespace zephyl::test
