/*
 * Times a convolution as a network of one layer, run repeatedly on the same input, and makes
 * random blobs to feed it.
 */
#include "support/opencv_convolution.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>

namespace zephyl::bench {

cv::Mat randomBlob(const std::vector<int>& shape, double range) {
  cv::Mat blob(shape, CV_32F);
  cv::randu(blob, -range, range);
  return blob;
}

double openCvConvolutionSeconds(const DnnConvolution& layer, const cv::Mat& input,
                                const cv::Mat& weights, const cv::Mat& bias, int threads, int runs,
                                cv::Mat& output) {
  cv::dnn::LayerParams params;
  params.set("num_output", layer.outputs);
  params.set("kernel_size", layer.kernel);
  params.set("stride", layer.stride);
  // An odd kernel keeps the picture size at stride 1: kernel 3 gets pad 1, kernel 5 gets pad 2.
  params.set("pad", layer.kernel / 2);
  params.set("group", layer.groups);
  params.blobs = {weights, bias};
  cv::dnn::Net net;
  net.addLayerToPrev("convolution", "Convolution", params);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  // This setting is global to OpenCV and outlasts the call.
  cv::setNumThreads(threads);

  // With no runs the result stays infinite and `output` is untouched.
  double best = INFINITY;
  for (int run = 0; run < runs; ++run) {
    net.setInput(input);
    output = net.forward();
    std::vector<double> ticks;
    net.getPerfProfile(ticks);
    // The network has one layer, so the last entry is its time.
    best = std::min(best, ticks.back() / cv::getTickFrequency());
  }
  return best;
}

}  // namespace zephyl::bench
