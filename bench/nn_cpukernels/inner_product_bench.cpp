// The CPU inner product on one thread, 1024 inputs to 1024 outputs for a batch of 8, against the
// fully connected layer of OpenCV's dnn module.
#include <opencv2/dnn.hpp>

#include <cmath>

#include "netwriter/graph.h"
#include "netwriter/ops/dense.h"
#include "nn/engine/registry.h"
#include "nn/kivo.h"
#include "nn_cpukernels/layer_alone.h"
#include "support/measure.h"
#include "support/opencv_convolution.h"

namespace zephyl::bench {
namespace {

using namespace nn;

// One set of random blobs goes through the engine's layer and OpenCV's, each timed as the best of
// kRuns forwards. A forward takes 8 * 1024 * 1024 = 8,388,608 multiply-adds. The results are
// compared after both timings, and a mismatch turns the benchmark into an error.
constexpr int kBatch = 8;
constexpr int kInputs = 1024;
constexpr int kOutputs = 1024;
constexpr int kRuns = 30;

double ourSeconds(const cv::Mat& input, const cv::Mat& weights, const cv::Mat& bias,
                  cv::Mat& output) {
  writer::InnerProduct product;
  // The output shape leaves out the batch: 1024 channels of 1 x 1, which matches the {8, 1024, 1,
  // 1} blob made for it.
  product.outputs = {kOutputs, 1, 1};
  product.weights = {weights.begin<float>(), weights.end<float>()};
  product.bias = {bias.begin<float>(), bias.end<float>()};
  writer::Graph graph;
  graph.output(graph.add(product, graph.input({kBatch, kInputs, 1, 1})));
  return layerAloneSeconds(graph, input, output, kRuns);
}

double openCvSeconds(const cv::Mat& input, const cv::Mat& weights, const cv::Mat& bias,
                     cv::Mat& output) {
  cv::dnn::LayerParams params;
  params.set("num_output", kOutputs);
  params.set("bias_term", true);
  params.blobs = {weights, bias};
  cv::dnn::Net net;
  net.addLayerToPrev("product", "InnerProduct", params);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::setNumThreads(1);

  double best = INFINITY;
  for (int run = 0; run < kRuns; ++run) {
    net.setInput(input);
    output = net.forward();
    std::vector<double> ticks;
    net.getPerfProfile(ticks);
    // Takes the last layer's own time from the profile rather than the wall time of forward(), to
    // match the engine's side, which times its layer alone.
    best = std::min(best, ticks.back() / cv::getTickFrequency());
  }
  return best;
}

void innerProduct(benchmark::State& state) {
  const cv::Mat input = randomBlob({kBatch, kInputs, 1, 1});
  // One row of 1024 weights for each output, the layout handed unchanged to both sides.
  const cv::Mat weights = randomBlob({kOutputs, kInputs});
  const cv::Mat bias = randomBlob({1, kOutputs});
  cv::Mat ours = randomBlob({kBatch, kOutputs, 1, 1});
  cv::Mat theirs;
  const double seconds = ourSeconds(input, weights, bias, ours);
  reportRatio(state, seconds, openCvSeconds(input, weights, bias, theirs));
  // Both results are viewed as 8 rows of 1024, since cv::norm needs equal shapes and the engine's
  // blob has two extra axes of length one. The reshape copies nothing.
  if (cv::norm(ours.reshape(1, kBatch), theirs.reshape(1, kBatch),
               cv::NORM_INF | cv::NORM_RELATIVE) > 1e-4) {
    state.SkipWithError("the results differ");
  }
}

ZEPHYL_BENCHMARK(innerProduct);

}  // namespace
}  // namespace zephyl::bench
