// Looking at images and comparing them.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace zephyl::test {

// Writes a grey or BGR image of any depth, with `white` as the value shown as 255.
bool writePng(const std::string& path, const cv::Mat& image, double white = 255);

// Linear light, with `white` as its brightest value, coded with gamma 2.2 into 8 bits.
cv::Mat displayLinear(const cv::Mat& image, double white = 1);

// Uniform noise in [low, high) that depends on the seed alone.
cv::Mat randomImage(cv::Size size, int type, double low, double high, uint64_t seed = 1);

// These compare images of one size and channel count, whatever their depths.
double maxDifference(const cv::Mat& a, const cv::Mat& b);
double rmsDifference(const cv::Mat& a, const cv::Mat& b);
double psnr(const cv::Mat& a, const cv::Mat& b, double peak);

// The view that leaves out `margin` pixels on every side.
cv::Mat interior(const cv::Mat& image, int margin);

}  // namespace zephyl::test
