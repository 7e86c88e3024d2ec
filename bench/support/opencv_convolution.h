// OpenCV's dnn module as the yardstick of the engine's convolutions.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace zephyl::bench {

// A float blob of the given shape, uniform in -range .. range.
cv::Mat randomBlob(const std::vector<int>& shape, double range = 1.0);

struct DnnConvolution {
  int outputs;
  int kernel;  // square, padded by kernel / 2 on every side
  int stride = 1;
  int groups = 1;
};

// The best of `runs` forwards of one convolution layer on `threads` threads, by OpenCV's own clock
// for the layer, which leaves out the copy of the input. `output` receives the result.
double openCvConvolutionSeconds(const DnnConvolution& layer, const cv::Mat& input,
                                const cv::Mat& weights, const cv::Mat& bias, int threads, int runs,
                                cv::Mat& output);

}  // namespace zephyl::bench
