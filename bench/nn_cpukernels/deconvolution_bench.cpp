// One CPU deconvolution layer on one thread, against OpenCV's dnn module's deconvolution.
#include <opencv2/dnn.hpp>

#include "netwriter/graph.h"
#include "netwriter/ops/deconvolution.h"
#include "nn/engine/registry.h"
#include "nn/kivo.h"
#include "nn_cpukernels/layer_alone.h"
#include "support/measure.h"
#include "support/opencv_convolution.h"

namespace zephyl::bench {
namespace {

using namespace nn;

// A shared routine takes kernel and stride, draws one set of random blobs and times the layer in
// the engine and in OpenCV. The engine reads the weights as drawn, while OpenCV gets a copy with
// the two channel axes swapped. Both write full-size outputs without padding, which are compared
// once both times have been taken.
constexpr int kSide = 128;
constexpr int kChannels = 32;
constexpr int kRuns = 20;

// Each input step moves the kernel by `stride` and the last one adds a whole kernel: 3x3 at stride
// 2 gives 127 * 2 + 3 = 257, and 4x4 gives 258.
int fullSide(int kernel, int stride) { return (kSide - 1) * stride + kernel; }

double ourSeconds(int kernel, int stride, const cv::Mat& input, const cv::Mat& weights,
                  const cv::Mat& bias, cv::Mat output) {
  const writer::Deconvolution deconvolution{
      .outputs = kChannels,
      .kernel = {kernel, kernel},
      .stride = {stride, stride},
      .weights = {weights.begin<float>(), weights.end<float>()},
      .bias = {bias.begin<float>(), bias.end<float>()}};
  writer::Graph graph;
  graph.output(graph.add(deconvolution, graph.input({1, kChannels, kSide, kSide})));
  return layerAloneSeconds(graph, input, output, kRuns);
}

// OpenCV's deconvolution takes its weights as [input][output][row][column].
double openCvSeconds(int kernel, int stride, const cv::Mat& input, const cv::Mat& weights,
                     const cv::Mat& bias, cv::Mat& output) {
  cv::Mat transposed({kChannels, kChannels, kernel, kernel}, CV_32F);
  const int taps = kernel * kernel;
  for (int o = 0; o < kChannels; ++o) {
    for (int i = 0; i < kChannels; ++i) {
      // Moves one whole kernel at a time, its taps staying in order. For a 3x3 kernel with o = 1
      // and i = 2, block 34 (float 306) goes to block 65 (float 585). Both channel counts are 32,
      // so a missing swap would not show in the shape, only in the results.
      std::copy_n(weights.ptr<float>() + (o * kChannels + i) * taps, taps,
                  transposed.ptr<float>() + (i * kChannels + o) * taps);
    }
  }
  cv::dnn::LayerParams params;
  params.set("num_output", kChannels);
  params.set("kernel_size", kernel);
  params.set("stride", stride);
  // No padding, as fullSide() assumes; any other value would change the output's size.
  params.set("pad", 0);
  params.blobs = {transposed, bias};
  cv::dnn::Net net;
  net.addLayerToPrev("deconvolution", "Deconvolution", params);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::setNumThreads(1);

  double best = INFINITY;
  for (int run = 0; run < kRuns; ++run) {
    net.setInput(input);
    output = net.forward();
    std::vector<double> ticks;
    net.getPerfProfile(ticks);
    // The profile holds ticks for each layer, and the last entry is the deconvolution, so setInput
    // is not counted. Dividing by the tick frequency gives seconds.
    best = std::min(best, ticks.back() / cv::getTickFrequency());
  }
  return best;
}

void deconvolution(benchmark::State& state, int kernel, int stride) {
  const cv::Mat input = randomBlob({1, kChannels, kSide, kSide});
  const cv::Mat weights = randomBlob({kChannels, kChannels, kernel, kernel});
  const cv::Mat bias = randomBlob({kChannels, 1});
  const int side = fullSide(kernel, stride);
  // Must have the full output shape beforehand, because the net writes straight into its data.
  const cv::Mat ours = randomBlob({1, kChannels, side, side});
  cv::Mat theirs;
  const double seconds = ourSeconds(kernel, stride, input, weights, bias, ours);
  reportRatio(state, seconds, openCvSeconds(kernel, stride, input, weights, bias, theirs));
  // The sizes are compared first because cv::norm throws on arrays of different shapes.
  if (theirs.size != ours.size || cv::norm(ours, theirs, cv::NORM_INF | cv::NORM_RELATIVE) > 1e-4)
    state.SkipWithError("the results differ");
}

void deconvolution3x3Stride2(benchmark::State& state) { deconvolution(state, 3, 2); }
void deconvolution4x4Stride2(benchmark::State& state) { deconvolution(state, 4, 2); }
void deconvolution3x3Stride1(benchmark::State& state) { deconvolution(state, 3, 1); }

ZEPHYL_BENCHMARK(deconvolution3x3Stride2);
ZEPHYL_BENCHMARK(deconvolution4x4Stride2);
ZEPHYL_BENCHMARK(deconvolution3x3Stride1);

}  // namespace
}  // namespace zephyl::bench
