// One OpenCL convolution layer with its pre-padding, in buffer mode, against OpenCV's dnn module
// on all cores. On a machine without a GPU the OpenCL driver runs on the same processor.
#include "netwriter/graph.h"
#include "netwriter/ops/convolution.h"
#include "nn/engine/registry.h"
#include "nn/gpu/opencl/runtime.h"
#include "nn/kivo.h"
#include "support/measure.h"
#include "support/opencv_convolution.h"

namespace zephyl::bench {
namespace {

using namespace nn;

constexpr int kChannels = 32;
constexpr int kSide = 512;
constexpr int kKernel = 3;
constexpr int kRuns = 10;

// The two kernels of the layer, enqueued and waited for; the input and output stay on the device.
double ourSeconds(QenN_DataType type, const cv::Mat& input, const cv::Mat& weights,
                  const cv::Mat& bias, cv::Mat& output, bool winograd = false) {
  const writer::Convolution convolution{.outputs = kChannels,
                                        .kernel = {kKernel, kKernel},
                                        .padMode = PadMode::kSame,
                                        .weights = {weights.begin<float>(), weights.end<float>()},
                                        .bias = {bias.begin<float>(), bias.end<float>()},
                                        .openClWinograd = winograd};
  writer::Graph graph;
  graph.output(graph.add(convolution, graph.input({1, kChannels, kSide, kSide})));
  writer::Model model = write(graph, {QenN_DeviceCode::kOpenCl, type});

  OclRuntime::instance().forceMemoryMode(OclMemoryMode::kBuffer);
  QenN_Net* net = nullptr;
  CV_Assert(Kivo_Net_CreateSelfAlloc(&net, model.image.data(), model.image.size(),
                                     model.params.data(), model.params.size(),
                                     nullptr) == Result::kOk);
  CV_Assert(OclIsBufferMode());
  output.create(input.dims, input.size.p, CV_32F);
  Kivo_Net_SetInputData(net, 0, input.data);
  Kivo_Net_SetOutputData(net, 0, output.data);
  CV_Assert(Kivo_Net_Forward(net, nullptr) == Result::kOk);

  const Ref<QenN_Layer> middle = net->items(net->layers.middle).front();
  const Ref<QenN_OpEnv> env = (*net)[middle].env;
  const double seconds = bestSeconds(
      [&] {
        CV_Assert(classOf(*net, env)->forward(*net, env, middle) == Result::kOk);
        CV_Assert(OclFinish() == 0);
      },
      kRuns);
  CV_Assert(Kivo_Net_Destroy(net) == Result::kOk);
  OclRuntime::instance().forceMemoryMode(std::nullopt);
  return seconds;
}

// The ratio is ours to OpenCV's; a half net is judged against the float yardstick too.
void convolution3x3(benchmark::State& state) {
  const auto type = state.range(0) != 0 ? QenN_DataType::kFloat16 : QenN_DataType::kFloat32;
  const cv::Mat input = randomBlob({1, kChannels, kSide, kSide}, 1.0);
  const cv::Mat weights = randomBlob({kChannels, kChannels, kKernel, kKernel}, 0.1);
  const cv::Mat bias = randomBlob({kChannels, 1}, 1.0);
  cv::Mat ours;
  cv::Mat theirs;
  const double seconds = ourSeconds(type, input, weights, bias, ours);
  const double yardstick =
      openCvConvolutionSeconds({.outputs = kChannels, .kernel = kKernel}, input, weights, bias,
                               cv::getNumberOfCPUs(), kRuns, theirs);
  reportRatio(state, seconds, yardstick);
  const double tolerance = type == QenN_DataType::kFloat16 ? 3e-3 : 1e-4;
  if (cv::norm(ours, theirs, cv::NORM_INF) > tolerance * cv::norm(theirs, cv::NORM_INF)) {
    state.SkipWithError("the results differ");
  }
}
ZEPHYL_BENCHMARK(convolution3x3)->ArgName("half")->DenseRange(0, 1);

// The ratio is the Winograd program's time to the direct program's, for the same layer.
void winograd3x3(benchmark::State& state) {
  const auto type = state.range(0) != 0 ? QenN_DataType::kFloat16 : QenN_DataType::kFloat32;
  const cv::Mat input = randomBlob({1, kChannels, kSide, kSide}, 1.0);
  const cv::Mat weights = randomBlob({kChannels, kChannels, kKernel, kKernel}, 0.1);
  const cv::Mat bias = randomBlob({kChannels, 1}, 1.0);
  cv::Mat ours;
  cv::Mat direct;
  const double seconds = ourSeconds(type, input, weights, bias, ours, true);
  reportRatio(state, seconds, ourSeconds(type, input, weights, bias, direct));
  const double tolerance = type == QenN_DataType::kFloat16 ? 3e-3 : 1e-4;
  if (cv::norm(ours, direct, cv::NORM_INF) > tolerance * cv::norm(direct, cv::NORM_INF)) {
    state.SkipWithError("the results differ");
  }
}
ZEPHYL_BENCHMARK(winograd3x3)->ArgName("half")->DenseRange(0, 1);

}  // namespace
}  // namespace zephyl::bench
