// A camera frame into a net's input: NV21 cropped, resized or turned into RGB planes in one
// layer, against OpenCV's conversion followed by its resize or warp, both on one thread.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imgcore/error.h"
#include "netwriter/graph.h"
#include "netwriter/ops/color.h"
#include "nn/kivo.h"
#include "support/measure.h"

namespace zephyl::bench {
namespace {

using namespace nn;

// Both benchmarks draw a random frame, run it through a net of one colour layer and time OpenCV
// doing the job in two calls. netSeconds() builds, feeds, warms and times the net for whichever
// layer it is given. Only times are reported; the pictures are not compared.
constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;
constexpr int kOutWidth = 640;
constexpr int kOutHeight = 360;

// NV21 in one matrix: 1080 luma rows, then 540 rows of interleaved chroma, 1620 in all. The upper
// bound of randu is exclusive, so bytes run from 0 to 255.
cv::Mat frame() {
  cv::Mat nv21(kFrameHeight * 3 / 2, kFrameWidth, CV_8U);
  cv::randu(nv21, 0, 256);
  return nv21;
}

// A template because each layer number is a type of its own.
template <class Piece>
double netSeconds(const Piece& piece, const cv::Mat& nv21) {
  writer::Graph graph;
  const writer::Value image =
      graph.input({1, 2, kFrameHeight, kFrameWidth}, {QenN_DataType::kUint8, Layout::kNv21});
  graph.output(graph.add(piece, image, {QenN_DataType::kUint8}));
  writer::Model model = write(graph, {QenN_DeviceCode::kCpu, QenN_DataType::kUint8});
  QenN_Net* net = nullptr;
  ZVK_ASSERT(Kivo_Net_CreateSelfAlloc(&net, model.image.data(), model.image.size(),
                                      model.params.data(), model.params.size(),
                                      nullptr) == Result::kOk);
  // Two channels: luma, then the chroma rows at the start of the second plane.
  std::vector<uint8_t> input(size_t{2} * kFrameHeight * kFrameWidth);
  // Luma fills the first 1920 * 1080 = 2,073,600 bytes, so the chroma lands exactly where the
  // second plane starts. The other half of that plane stays zero. Copying from datastart to
  // dataend relies on the frame being continuous, as a freshly allocated Mat is.
  std::copy(nv21.datastart, nv21.dataend, input.begin());
  std::vector<uint8_t> output(size_t{3} * kOutHeight * kOutWidth);
  Kivo_Net_SetInputData(net, 0, input.data());
  Kivo_Net_SetOutputData(net, 0, output.data());
  // An untimed forward first, so that work done only once stays out of the figure.
  ZVK_ASSERT(Kivo_Net_Forward(net, nullptr) == Result::kOk);
  const double seconds =
      bestSeconds([&] { ZVK_ASSERT(Kivo_Net_Forward(net, nullptr) == Result::kOk); }, 5);
  static_cast<void>(Kivo_Net_Destroy(net));
  return seconds;
}

void nv21ToRgbResized(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat nv21 = frame();
  writer::CropColorLayer<89> layer;
  layer.params = {0, 0, kFrameHeight, kFrameWidth, 0, 0, kOutWidth, kOutHeight};
  const double ours = netSeconds(layer, nv21);
  // Declared outside the timed call so that their memory is reused from run to run.
  cv::Mat rgb;
  cv::Mat small;
  const double theirs = bestSeconds(
      [&] {
        cv::cvtColor(nv21, rgb, cv::COLOR_YUV2RGB_NV21);
        cv::resize(rgb, small, {kOutWidth, kOutHeight}, 0, 0, cv::INTER_LINEAR);
      },
      5);
  reportRatio(state, ours, theirs);
}
ZEPHYL_BENCHMARK(nv21ToRgbResized);

void nv21ToRgbTurned(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat nv21 = frame();
  writer::ColorLayer<90> layer;
  // The crop of 1280 x 720 is twice the output in each direction, which corresponds to the scale
  // of 0.5 given to OpenCV's rotation below.
  layer.params.cropHeight = 720;
  layer.params.cropWidth = 1280;
  layer.params.angle = 30;
  layer.params.sourceX = kFrameWidth / 2;
  layer.params.sourceY = kFrameHeight / 2;
  layer.params.centreX = kOutWidth / 2;
  layer.params.centreY = kOutHeight / 2;
  layer.params.zoom = 1.0F;
  layer.params.outHeight = kOutHeight;
  layer.params.outWidth = kOutWidth;
  const double ours = netSeconds(layer, nv21);
  const cv::Mat turn = cv::getRotationMatrix2D({kFrameWidth / 2.0F, kFrameHeight / 2.0F}, 30, 0.5);
  cv::Mat rgb;
  cv::Mat turned;
  const double theirs = bestSeconds(
      [&] {
        // Converts the whole frame, all 1920 x 1080 pixels, before the warp picks the ones it
        // needs.
        cv::cvtColor(nv21, rgb, cv::COLOR_YUV2RGB_NV21);
        cv::warpAffine(rgb, turned, turn, {kOutWidth, kOutHeight}, cv::INTER_LINEAR);
      },
      5);
  reportRatio(state, ours, theirs);
}
ZEPHYL_BENCHMARK(nv21ToRgbTurned);

}  // namespace
}  // namespace zephyl::bench
