// CPU instance norm against OpenCV dnn's MVN layer, and nearest x2 against cv::resize, on one
// thread.
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "netwriter/graph.h"
#include "netwriter/ops/norm.h"
#include "netwriter/ops/resample.h"
#include "nn/engine/registry.h"
#include "nn/kivo.h"
#include "nn_cpukernels/layer_alone.h"
#include "support/measure.h"
#include "support/opencv_convolution.h"

namespace zephyl::bench {
namespace {

using namespace nn;

// Two independent comparisons share the blob sizes and the way the engine is timed: a graph of one
// layer is built and its middle layer is run alone. OpenCV's side is timed by the clock around
// whole calls. Each benchmark then checks the values, with a tolerance for the norm and exactly
// for the resize.
constexpr int kChannels = 32;
constexpr int kSide = 256;
constexpr int kRuns = 20;

// The forward of the graph's one middle layer, at its best.
double ourSeconds(const writer::Graph& graph, const cv::Mat& input, cv::Mat& output) {
  return layerAloneSeconds(graph, input, output, kRuns);
}

void instanceNorm(benchmark::State& state) {
  const cv::Mat input = randomBlob({1, kChannels, kSide, kSide});
  cv::Mat ours = randomBlob({1, kChannels, kSide, kSide});
  writer::Graph graph;
  graph.output(
      graph.add(writer::InstanceNorm{.eps = 1e-9F}, graph.input({1, kChannels, kSide, kSide})));
  const double seconds = ourSeconds(graph, input, ours);

  cv::dnn::LayerParams params;
  params.type = "MVN";
  params.name = "mvn";
  // The same epsilon as the engine's layer; a different one would shift the results of channels
  // with little variance.
  params.set("eps", 1e-9);
  cv::dnn::Net net;
  net.addLayerToPrev(params.name, params.type, params);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  cv::setNumThreads(1);
  cv::Mat theirs;
  // The yardstick covers setInput as well as forward, unlike the engine's figure, which is the
  // layer's forward only.
  const double yardstick = bestSeconds(
      [&] {
        net.setInput(input);
        theirs = net.forward();
      },
      kRuns);
  reportRatio(state, seconds, yardstick);
  // An absolute bound is enough here, because normalised values have a deviation of about one
  // whatever the input's scale.
  if (cv::norm(ours, theirs, cv::NORM_INF) > 1e-3) state.SkipWithError("the results differ");
}

void nearestTwice(benchmark::State& state) {
  const cv::Mat input = randomBlob({1, kChannels, kSide, kSide});
  cv::Mat ours = randomBlob({1, kChannels, 2 * kSide, 2 * kSide});
  writer::Graph graph;
  graph.output(graph.add(writer::ResizeNearest{}, graph.input({1, kChannels, kSide, kSide})));
  const double seconds = ourSeconds(graph, input, ours);
  cv::setNumThreads(1);
  // The same work: every channel plane on its own.
  std::vector<cv::Mat> planes(kChannels);
  // The planes live outside the timed call, so cv::resize allocates them in the first run and
  // reuses them in later ones.
  const double yardstick = bestSeconds(
      [&] {
        for (int c = 0; c < kChannels; ++c) {
          // Wraps the channel in place without a copy. The Mat constructor wants a mutable
          // pointer, hence the cast; resize only reads from it.
          const cv::Mat plane(kSide, kSide, CV_32F, const_cast<float*>(input.ptr<float>(0, c)));
          cv::resize(plane, planes[c], {2 * kSide, 2 * kSide}, 0, 0, cv::INTER_NEAREST);
        }
      },
      kRuns);
  reportRatio(state, seconds, yardstick);
  const cv::Mat first(2 * kSide, 2 * kSide, CV_32F, ours.ptr<float>(0, 0));
  // Nearest neighbour copies values and computes none, so channel 0 has to match bit for bit in
  // value, with no tolerance.
  if (cv::norm(first, planes[0], cv::NORM_INF) != 0) state.SkipWithError("the results differ");
}

ZEPHYL_BENCHMARK(instanceNorm);
ZEPHYL_BENCHMARK(nearestTwice);

}  // namespace
}  // namespace zephyl::bench
