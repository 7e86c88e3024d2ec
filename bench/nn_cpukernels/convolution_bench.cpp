// One CPU convolution layer on one thread, against OpenCV's dnn module and the multiply-add peak.
#include "netwriter/graph.h"
#include "netwriter/ops/convolution.h"
#include "nn/engine/registry.h"
#include "nn/kivo.h"
#include "nn_cpukernels/layer_alone.h"
#include "support/measure.h"
#include "support/multiply_add_peak.h"
#include "support/opencv_convolution.h"

namespace zephyl::bench {
namespace {

using namespace nn;

// Each benchmark passes a Layer to convolution(), which draws random input, weights and bias and
// gives the same blobs to the engine and to OpenCV. The engine's side goes through a graph of one
// layer and layerAloneSeconds, which writes into a blob that the caller has already shaped. The
// ratio of the two times is reported, with the share of the multiply-add peak that was reached.
// The outputs are compared last, so a fast but wrong kernel ends as an error.
constexpr int kSide = 256;
constexpr int kRuns = 30;

struct Layer {
  int channels;
  int kernel;
  int stride = 1;
  bool depthwise = false;
  bool winograd = false;

  // With 32 channels, depthwise gives 32 groups of one filter input each; otherwise there is one
  // group and each filter reads all 32.
  int groups() const { return depthwise ? channels : 1; }
  int filterInputs() const { return channels / groups(); }
  // Exact for odd kernels padded by kernel / 2 when the stride divides kSide: 3x3 at stride 2
  // gives (256 + 2 - 3) / 2 + 1 = 128 in integer division.
  int outputSide() const { return kSide / stride; }

  // Those that are really executed: Winograd takes 16 where the direct sum takes 36.
  double multiplyAdds() const {
    // The leading 1.0 makes the whole product floating point, so larger layers cannot overflow an
    // int.
    const double direct =
        1.0 * outputSide() * outputSide() * channels * filterInputs() * kernel * kernel;
    // A 2x2 block of 3x3 outputs costs 4 * 9 = 36 multiplications directly and 4 * 4 = 16 by
    // Winograd. Evaluated left to right this stays in double; 16 / 36 on its own would be integer
    // zero.
    return winograd ? direct * 16 / 36 : direct;
  }
};

// `output` is a Mat header taken by value; it shares its data with the caller's blob, which
// therefore receives the result.
double ourSeconds(const Layer& layer, cv::Mat input, const cv::Mat& weights, const cv::Mat& bias,
                  cv::Mat output) {
  const int pad = layer.kernel / 2;
  const writer::Convolution convolution{.outputs = layer.channels,
                                        .kernel = {layer.kernel, layer.kernel},
                                        .stride = {layer.stride, layer.stride},
                                        .groups = layer.groups(),
                                        .pads = {pad, pad, pad, pad},
                                        .weights = {weights.begin<float>(), weights.end<float>()},
                                        .bias = {bias.begin<float>(), bias.end<float>()},
                                        .winograd = layer.winograd};
  writer::Graph graph;
  graph.output(graph.add(convolution, graph.input({1, layer.channels, kSide, kSide})));
  return layerAloneSeconds(graph, input, output, kRuns);
}

void convolution(benchmark::State& state, const Layer& layer) {
  const cv::Mat input = randomBlob({1, layer.channels, kSide, kSide});
  const cv::Mat weights =
      randomBlob({layer.channels, layer.filterInputs(), layer.kernel, layer.kernel});
  const cv::Mat bias = randomBlob({layer.channels, 1});
  const cv::Mat ours = randomBlob({1, layer.channels, layer.outputSide(), layer.outputSide()});
  cv::Mat theirs;
  const double seconds = ourSeconds(layer, input, weights, bias, ours);
  const DnnConvolution yardstick{.outputs = layer.channels,
                                 .kernel = layer.kernel,
                                 .stride = layer.stride,
                                 .groups = layer.groups()};
  reportRatio(state, seconds,
              openCvConvolutionSeconds(yardstick, input, weights, bias, 1, kRuns, theirs));
  state.counters["of_peak"] = layer.multiplyAdds() / seconds / peakMultiplyAddsPerSecond();
  // The largest absolute difference is divided by the largest magnitude in `theirs`: with a peak
  // of 10, a deviation of up to 0.001 passes.
  if (cv::norm(ours, theirs, cv::NORM_INF | cv::NORM_RELATIVE) > 1e-4)
    state.SkipWithError("the results differ");
}

void winograd3x3(benchmark::State& state) {
  // Differs from direct3x3 in the flag alone, so the two can be compared directly.
  convolution(state, {.channels = 32, .kernel = 3, .winograd = true});
}
void direct3x3(benchmark::State& state) { convolution(state, {.channels = 32, .kernel = 3}); }
void direct3x3Stride2(benchmark::State& state) {
  convolution(state, {.channels = 32, .kernel = 3, .stride = 2});
}
void pointwise(benchmark::State& state) { convolution(state, {.channels = 64, .kernel = 1}); }
void depthwise3x3(benchmark::State& state) {
  convolution(state, {.channels = 32, .kernel = 3, .depthwise = true});
}
void fixedShape5x5(benchmark::State& state) { convolution(state, {.channels = 16, .kernel = 5}); }

ZEPHYL_BENCHMARK(winograd3x3);
ZEPHYL_BENCHMARK(direct3x3);
ZEPHYL_BENCHMARK(direct3x3Stride2);
ZEPHYL_BENCHMARK(pointwise);
ZEPHYL_BENCHMARK(depthwise3x3);
ZEPHYL_BENCHMARK(fixedShape5x5);

}  // namespace
}  // namespace zephyl::bench
