// The CPU 3-D convolution against OpenCV's dnn, both on one thread: a 3x3x3 layer of 16 channels
// to 16 over a 32 x 64 x 64 volume. The 8-bit way is set against the float one.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imgcore/error.h"
#include "netwriter/graph.h"
#include "netwriter/ops/conv3d.h"
#include "nn/kivo.h"
#include "support/measure.h"
#include "support/opencv_convolution.h"

namespace zephyl::bench {
namespace {

using namespace nn;

// Two comparisons share kivoSeconds(), which builds a net around one convolution and times whole
// forwards in float or in bytes. One sets the float layer against OpenCV's, the other sets the
// byte layer against the float one with the same weights and packing. Only speed is reported; no
// outputs are compared.
constexpr int kChannels = 16;
constexpr Dims kVolume = {1, kChannels, 64, 64, 32};  // N, C, H, W, D
constexpr int kRuns = 3;

// Reads the blob as one flat run of floats, which holds only for a continuous Mat.
std::vector<float> weightsOf(const cv::Mat& blob) {
  return {blob.ptr<float>(), blob.ptr<float>() + blob.total()};
}

// The layer alone: the net holds only it between its input and output.
double kivoSeconds(const writer::Conv3D& conv, bool bytes) {
  // The same format serves the input and the layer's output, so the net takes and returns the type
  // that the buffers below hold.
  const writer::Format format =
      bytes ? writer::Format{.dataType = QenN_DataType::kUint8} : writer::Format{};
  writer::Graph graph;
  graph.output(graph.add(conv, graph.input(kVolume, format), format));
  writer::Model model = write(graph, {QenN_DeviceCode::kCpu, QenN_DataType::kFloat32});
  QenN_Net* net = nullptr;
  ZVK_ASSERT(Kivo_Net_CreateSelfAlloc(&net, model.image.data(), model.image.size(),
                                      model.params.data(), model.params.size(),
                                      nullptr) == Result::kOk);
  // Input and output share one count, 16 * 64 * 64 * 32 = 2,097,152, because padding by one keeps
  // every side of a 3x3x3 convolution's volume.
  const size_t count = static_cast<size_t>(kVolume.elements());
  std::vector<float> input(count, 0.5F);
  std::vector<float> output(count);
  std::vector<uint8_t> inputBytes(count, 100);
  std::vector<uint8_t> outputBytes(count);
  // The cast gives the conditional a common type, void*, as uint8_t* and float* have none. `bytes`
  // must pick the same pair here as it did for the format.
  Kivo_Net_SetInputData(net, 0, bytes ? static_cast<void*>(inputBytes.data()) : input.data());
  Kivo_Net_SetOutputData(net, 0, bytes ? static_cast<void*>(outputBytes.data()) : output.data());
  ZVK_ASSERT(Kivo_Net_Forward(net, nullptr) == Result::kOk);
  const double seconds =
      bestSeconds([&] { ZVK_ASSERT(Kivo_Net_Forward(net, nullptr) == Result::kOk); }, kRuns);
  static_cast<void>(Kivo_Net_Destroy(net));
  return seconds;
}

double openCvSeconds(const cv::Mat& weights, const cv::Mat& bias) {
  cv::dnn::LayerParams params;
  params.set("num_output", kChannels);
  // The temporary vector lasts until the end of the statement, and arrayInt copies its values
  // before that.
  params.set("kernel_size", cv::dnn::DictValue::arrayInt(std::vector<int>{3, 3, 3}.data(), 3));
  // One on each side keeps the volume's size: 64 + 2 - 3 + 1 = 64.
  params.set("pad", cv::dnn::DictValue::arrayInt(std::vector<int>{1, 1, 1}.data(), 3));
  params.set("stride", cv::dnn::DictValue::arrayInt(std::vector<int>{1, 1, 1}.data(), 3));
  params.blobs = {weights, bias};
  cv::dnn::Net net;
  net.addLayerToPrev("convolution", "Convolution", params);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::setNumThreads(1);
  // OpenCV wants depth before height and width, whereas kVolume keeps it last.
  const cv::Mat input = randomBlob({1, kChannels, kVolume.d, kVolume.h, kVolume.w});
  double best = INFINITY;
  // One run more than kRuns, to match the warming forward in kivoSeconds(); taking the minimum
  // drops a slow first run.
  for (int run = 0; run < kRuns + 1; ++run) {
    net.setInput(input);
    net.forward();
    std::vector<double> ticks;
    net.getPerfProfile(ticks);
    best = std::min(best, ticks.back() / cv::getTickFrequency());
  }
  return best;
}

writer::Conv3D layerFor(Conv3DPacking packing, const cv::Mat& weights) {
  return {.outputs = kChannels,
          .pads = {{1, 1}, {1, 1}, {1, 1}},
          .weights = weightsOf(weights),
          .packing = packing};
}

// Argument: the packing, 32 (tiles) or 44 (Winograd).
void floatAgainstOpenCv(benchmark::State& state) {
  const cv::Mat weights = randomBlob({kChannels, kChannels, 3, 3, 3});
  const cv::Mat bias = randomBlob({1, kChannels});
  // The argument is cast straight to the enum, so the registered numbers must be values of
  // Conv3DPacking.
  const auto packing = static_cast<Conv3DPacking>(state.range(0));
  reportRatio(state, kivoSeconds(layerFor(packing, weights), false), openCvSeconds(weights, bias));
}
ZEPHYL_BENCHMARK(floatAgainstOpenCv)->ArgName("packing")->Arg(32)->Arg(44);

void bytesAgainstFloat(benchmark::State& state) {
  const cv::Mat weights = randomBlob({kChannels, kChannels, 3, 3, 3});
  const auto packing = static_cast<Conv3DPacking>(state.range(0));
  writer::Conv3D bytes = layerFor(packing, weights);
  writer::QuantizedConv3D q{.multiplier = 1 << 20, .shift = 28};
  // Bytes are centred on 128 with 100 steps to one: 0.5 becomes 178 and -0.5 becomes 78, fractions
  // being cut off. Weights must stay below 1.28 in magnitude to fit a byte.
  for (const float w : bytes.weights) q.weights.push_back(static_cast<uint8_t>(128 + w * 100));
  // Only after the loop has read them; from here on the layer carries its weights in quantised
  // form alone.
  bytes.weights.clear();
  bytes.quantized = q;
  // The float layer is built afresh from the same blob, since `bytes` has given up its float
  // weights.
  reportRatio(state, kivoSeconds(bytes, true), kivoSeconds(layerFor(packing, weights), false));
}
ZEPHYL_BENCHMARK(bytesAgainstFloat)->ArgName("packing")->Arg(32)->Arg(44);

}  // namespace
}  // namespace zephyl::bench
