// One convolution layer on Vulkan, images on Mesa's CPU driver, against the engine's own OpenCL
// form of the same layer in buffer mode on PoCL, in the same run. Both drivers share the machine's
// cores, so the ratio compares the two back ends, not the hardware.
#include <cstdint>
#include <string>
#include <vector>

#include "netwriter/graph.h"
#include "netwriter/ops/convolution.h"
#include "nn/engine/registry.h"
#include "nn/gpu/opencl/runtime.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/kivo.h"
#include "nn/ops/convolution/convolution_vulkan.h"
#include "support/measure.h"
#include "support/opencv_convolution.h"

namespace zephyl::bench {
namespace {

using namespace nn;

constexpr int kChannels = 32;
constexpr int kSide = 512;
constexpr int kKernel = 3;
constexpr int kRuns = 10;

// A created net of the one layer, run once so that its result can be compared.
class LayerNet {
 public:
  LayerNet(QenN_DeviceCode device, const cv::Mat& input, const cv::Mat& weights,
           const cv::Mat& bias, cv::Mat& output, bool winograd = false) {
    const writer::Convolution convolution{.outputs = kChannels,
                                          .kernel = {kKernel, kKernel},
                                          .padMode = PadMode::kSame,
                                          .weights = {weights.begin<float>(), weights.end<float>()},
                                          .bias = {bias.begin<float>(), bias.end<float>()},
                                          .vulkanWinograd = winograd};
    writer::Graph graph;
    graph.output(graph.add(convolution, graph.input({1, kChannels, kSide, kSide})));
    model_ = write(graph, {device, QenN_DataType::kFloat32});
    CV_Assert(Kivo_Net_CreateSelfAlloc(&net_, model_.image.data(), model_.image.size(),
                                       model_.params.data(), model_.params.size(),
                                       nullptr) == Result::kOk);
    output.create(input.dims, input.size.p, CV_32F);
    Kivo_Net_SetInputData(net_, 0, input.data);
    Kivo_Net_SetOutputData(net_, 0, output.data);
    CV_Assert(Kivo_Net_Forward(net_, nullptr) == Result::kOk);
  }
  LayerNet(const LayerNet&) = delete;
  LayerNet& operator=(const LayerNet&) = delete;
  ~LayerNet() { CV_Assert(Kivo_Net_Destroy(net_) == Result::kOk); }

  QenN_Net& net() { return *net_; }
  Ref<QenN_Layer> layer() const { return net_->items(net_->layers.middle).front(); }

 private:
  writer::Model model_;
  QenN_Net* net_ = nullptr;
};

double openClSeconds(const cv::Mat& input, const cv::Mat& weights, const cv::Mat& bias,
                     cv::Mat& output) {
  OclRuntime::instance().forceMemoryMode(OclMemoryMode::kBuffer);
  double seconds = 0;
  {
    LayerNet layer(QenN_DeviceCode::kOpenCl, input, weights, bias, output);
    CV_Assert(OclIsBufferMode());
    const Ref<QenN_OpEnv> env = layer.net()[layer.layer()].env;
    seconds = bestSeconds(
        [&] {
          CV_Assert(classOf(layer.net(), env)->forward(layer.net(), env, layer.layer()) ==
                    Result::kOk);
          CV_Assert(OclFinish() == 0);
        },
        kRuns);
  }
  OclRuntime::instance().forceMemoryMode(std::nullopt);
  return seconds;
}

// The layer's recorded dispatches, each submitted alone and waited for; each pass's own best time
// goes into `passSeconds`.
// A nonzero `vendor` stands in for the device's own, which picks the direct shader's form.
double vulkanSeconds(const cv::Mat& input, const cv::Mat& weights, const cv::Mat& bias,
                     cv::Mat& output, bool winograd, uint32_t vendor,
                     std::vector<double>& passSeconds) {
  vulkanTestHooks().forceBufferMode = false;
  const uint32_t ownVendor = vulkanTestHooks().vendorId;
  vulkanTestHooks().vendorId = vendor;
  LayerNet layer(QenN_DeviceCode::kVulkan, input, weights, bias, output, winograd);
  vulkanTestHooks().vendorId = ownVendor;
  CV_Assert(VulkanIsImageMode() == 1);
  auto& env = layer.net()[layer.net()[layer.layer()].env.as<QenN_ConvVkEnv>()];
  CV_Assert((env.wino_mode != 0) == winograd);
  std::vector<VulkanPipeline*> passes = {env.conv_pipeline.get()};
  if (winograd) {
    passes = {env.winoInput.pipeline.get(), env.winoProduct.pipeline.get(),
              env.winoOutput.pipeline.get()};
  }
  const double seconds = bestSeconds(
      [&] {
        for (VulkanPipeline* pass : passes) CV_Assert(VulkanRunAlone(*pass) == Result::kOk);
      },
      kRuns);
  for (VulkanPipeline* pass : passes) {
    passSeconds.push_back(
        bestSeconds([&] { CV_Assert(VulkanRunAlone(*pass) == Result::kOk); }, kRuns));
  }
  return seconds;
}

// The ratio is Vulkan's time to OpenCL's, for the direct shader (four pixels an invocation, or
// eight as on the wide vendor's devices) or the Winograd passes.
void vulkanConvolution3x3(benchmark::State& state, bool winograd, uint32_t vendor = 0) {
  const cv::Mat input = randomBlob({1, kChannels, kSide, kSide}, 1.0);
  const cv::Mat weights = randomBlob({kChannels, kChannels, kKernel, kKernel}, 0.1);
  const cv::Mat bias = randomBlob({kChannels, 1}, 1.0);
  cv::Mat ours;
  cv::Mat yardstick;
  std::vector<double> passSeconds;
  const double seconds = vulkanSeconds(input, weights, bias, ours, winograd, vendor, passSeconds);
  reportRatio(state, seconds, openClSeconds(input, weights, bias, yardstick));
  // Where the time goes: the direct shader, or the input, product and output passes.
  for (size_t pass = 0; pass < passSeconds.size(); ++pass) {
    state.counters["pass" + std::to_string(pass) + "_ms"] = 1e3 * passSeconds[pass];
  }
  if (cv::norm(ours, yardstick, cv::NORM_INF) > 1e-4 * cv::norm(yardstick, cv::NORM_INF)) {
    state.SkipWithError("the results differ");
  }
}
void vulkanConvolution3x3Direct(benchmark::State& state) { vulkanConvolution3x3(state, false); }
void vulkanConvolution3x3Winograd(benchmark::State& state) { vulkanConvolution3x3(state, true); }
void vulkanConvolution3x3Wide(benchmark::State& state) {
  vulkanConvolution3x3(state, false, QenN_ConvVkEnv::kWideVendor);
}
ZEPHYL_BENCHMARK(vulkanConvolution3x3Direct);
ZEPHYL_BENCHMARK(vulkanConvolution3x3Wide);
ZEPHYL_BENCHMARK(vulkanConvolution3x3Winograd);

}  // namespace
}  // namespace zephyl::bench
