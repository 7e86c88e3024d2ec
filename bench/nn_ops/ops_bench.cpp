// Operators that do little arithmetic per byte, against the plain library call that does the same
// work: their cost should be that of moving the bytes.
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "imgcore/error.h"
#include "netwriter/graph.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/reshape.h"
#include "netwriter/ops/strided_slice.h"
#include "nn/kivo.h"
#include "support/measure.h"

namespace zephyl::bench {
namespace {

using namespace nn;

// A CPU net whose inputs and output are dense buffers of `Element`.
template <class Element>
class Net {
 public:
  Net(const writer::Graph& graph, const writer::Target& target, const std::vector<Dims>& inputs,
      const Dims& output)
      : model_(write(graph, target)), output_(static_cast<size_t>(output.elements())) {
    ZVK_ASSERT(Kivo_Net_CreateSelfAlloc(&net_, model_.image.data(), model_.image.size(),
                                        model_.params.data(), model_.params.size(),
                                        nullptr) == Result::kOk);
    for (size_t i = 0; i < inputs.size(); ++i) {
      inputs_.emplace_back(static_cast<size_t>(inputs[i].elements()), Element{3});
      Kivo_Net_SetInputData(net_, static_cast<int>(i), inputs_.back().data());
    }
    Kivo_Net_SetOutputData(net_, 0, output_.data());
  }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;
  ~Net() { static_cast<void>(Kivo_Net_Destroy(net_)); }

  void forward() { ZVK_ASSERT(Kivo_Net_Forward(net_, nullptr) == Result::kOk); }

 private:
  writer::Model model_;
  std::vector<std::vector<Element>> inputs_;
  std::vector<Element> output_;
  QenN_Net* net_ = nullptr;
};

// The net's input and output layers copy the caller's buffers, so the yardstick copies them too.
double copiesSeconds(size_t inputBytes, size_t outputBytes) {
  std::vector<uint8_t> from(inputBytes, 1);
  std::vector<uint8_t> to(inputBytes);
  std::vector<uint8_t> out(outputBytes, 1);
  std::vector<uint8_t> back(outputBytes);
  return bestSeconds([&] {
    std::memcpy(to.data(), from.data(), inputBytes);
    std::memcpy(back.data(), out.data(), outputBytes);
    benchmark::DoNotOptimize(back.data());
  });
}

// An 8-bit sum of two tensors against cv::addWeighted on the same bytes, one thread each. The
// forward includes the input and output layers' copies of the caller's buffers; `copies_ms` is what
// memcpy takes for them.
void byteSum(benchmark::State& state) {
  constexpr Dims kDims{1, 32, 256, 256};
  const size_t bytes = static_cast<size_t>(kDims.elements());
  writer::Graph graph;
  const writer::Format format{.scale = 0.02F, .zeroPoint = 128};
  const writer::Value a = graph.input(kDims, format);
  const writer::Value b = graph.input(kDims, format);
  graph.output(graph.add(writer::Eltwise{.multipliers = {3145728, 5242880}}, {a, b}, format));
  Net<uint8_t> net(graph, {QenN_DeviceCode::kCpu, QenN_DataType::kUint8}, {kDims, kDims}, kDims);
  net.forward();
  const double ours = bestSeconds([&] { net.forward(); });

  cv::setNumThreads(1);
  const int rows = kDims.n * kDims.c * kDims.h;
  const cv::Mat x(rows, kDims.w, CV_8U, cv::Scalar(3));
  const cv::Mat y(rows, kDims.w, CV_8U, cv::Scalar(5));
  cv::Mat sum(rows, kDims.w, CV_8U);
  const double theirs = bestSeconds([&] { cv::addWeighted(x, 0.75, y, 1.25, -128.0, sum); });
  reportRatio(state, ours, theirs);
  state.counters["copies_ms"] = copiesSeconds(2 * bytes, bytes) * 1e3;
}
ZEPHYL_BENCHMARK(byteSum);

// What one more layer of a chain costs: the chains share their input and output copies.
template <class MakeChain>
double secondsPerLayer(MakeChain makeChain) {
  constexpr int kMore = 8;
  const auto forwardSeconds = [&](int layers) {
    auto net = makeChain(layers);
    net->forward();
    return bestSeconds([&] { net->forward(); });
  };
  return (forwardSeconds(1 + kMore) - forwardSeconds(1)) / kMore;
}

double memcpySeconds(size_t bytes) {
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  return bestSeconds([&] {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  });
}

// A float reshape between two shapes, each a layer of a chain, against memcpy of its bytes.
void floatReshape(benchmark::State& state) {
  constexpr Dims kDims{1, 32, 256, 256};
  const auto chain = [&](int layers) {
    writer::Graph graph;
    writer::Value value = graph.input(kDims);
    for (int i = 0; i < layers; ++i) {
      value = graph.add(
          writer::Reshape{i % 2 == 0 ? std::array{0, 64, 128, -1} : std::array{0, 32, 256, -1}},
          value);
    }
    graph.output(value);
    return std::make_unique<Net<float>>(graph, writer::Target{}, std::vector{kDims}, value.dims);
  };
  const size_t bytes = static_cast<size_t>(kDims.elements()) * sizeof(float);
  reportRatio(state, secondsPerLayer(chain), memcpySeconds(bytes));
}
ZEPHYL_BENCHMARK(floatReshape);

// A float strided slice that drops the first row of every plane, each a layer of a chain, against
// memcpy of the bytes that one layer writes.
void floatStridedSlice(benchmark::State& state) {
  constexpr Dims kDims{1, 32, 256, 256};
  constexpr int kLayers = 9;  // as many as secondsPerLayer takes at most
  const auto chain = [&](int layers) {
    writer::Graph graph;
    writer::Value value = graph.input(kDims);
    for (int i = 0; i < layers; ++i) {
      value = graph.add(writer::StridedSlice{.begins = {0, 0, 1, 0}}, value);
    }
    graph.output(value);
    return std::make_unique<Net<float>>(graph, writer::Target{}, std::vector{kDims}, value.dims);
  };
  const Dims middle{1, kDims.c, kDims.h - kLayers / 2, kDims.w};
  const size_t bytes = static_cast<size_t>(middle.elements()) * sizeof(float);
  reportRatio(state, secondsPerLayer(chain), memcpySeconds(bytes));
}
ZEPHYL_BENCHMARK(floatStridedSlice);

}  // namespace
}  // namespace zephyl::bench
