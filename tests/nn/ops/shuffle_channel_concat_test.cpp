// ShuffleChannelConcat joins two tensors with their channels interleaved, in every batch item.
#include <gtest/gtest.h>

#include <cmath>

#include "netwriter/ops/shuffle_channel_concat.h"
#include "nn/ops/shape/shuffle_channel_concat.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::ShuffleChannelConcat;

Backend bytes() {
  Backend backend = cpuFloat();
  backend.target.dataType = QenN_DataType::kUint8;
  return backend;
}

TEST(ShuffleChannelConcat, InterleavesEveryBatchItem) {
  for (const std::vector<Dims>& sizes : {std::vector<Dims>{{2, 3, 5, 7}, {2, 2, 5, 7}},
                                         std::vector<Dims>{{2, 5, 3, 9}, {2, 5, 3, 9}}}) {
    expectMatchesReference(graphOf(ShuffleChannelConcat{}, sizes), {.toleranceFactor = 0});
  }
}

// On OpenCL more inputs run as a chain of kernels through intermediates: here two of them.
TEST(ShuffleChannelConcat, ChainsMoreInputsOnOpenCl) {
  expectMatchesReference(
      graphOf(ShuffleChannelConcat{}, {{2, 1, 3, 5}, {2, 1, 3, 5}, {2, 2, 3, 5}, {2, 3, 3, 5}}),
      {.backends = onOpenCl(), .toleranceFactor = 0});
  for (const Backend& backend : onOpenCl()) {
    // Eight inputs fill the room; a ninth is refused when the net is made.
    std::vector<Dims> sizes(9, Dims{1, 1, 2, 3});
    EXPECT_EQ(resultOf(graphOf(ShuffleChannelConcat{}, sizes), backend), Result::kBadArgument);
    // Channels that cannot interleave at a step.
    EXPECT_EQ(resultOf(graphOf(ShuffleChannelConcat{}, {{1, 2, 2, 3}, {1, 2, 2, 3}, {1, 2, 2, 3}}),
                       backend),
              Result::kBadArgument);
  }
}

// Each byte by its own input's multiplier and zero point, rounded half up.
TEST(ShuffleChannelConcat, RequantisesEachInput) {
  const ShuffleChannelConcat op{.multipliers = {1 << 22, 5452595}};
  const Dims sizes[] = {{2, 3, 3, 11}, {2, 2, 3, 11}};
  const int32_t zeros[] = {90, 120};
  constexpr int32_t kOutZero = 100;
  writer::Graph graph;
  const writer::Value a = graph.input(sizes[0], {.zeroPoint = zeros[0]});
  const writer::Value b = graph.input(sizes[1], {.zeroPoint = zeros[1]});
  graph.output(graph.add(op, {a, b}, {.zeroPoint = kOutZero}));
  std::vector<Array> inputs;
  for (uint32_t i = 0; i < 2; ++i) {
    Array array = randomArray(sizes[i], i + 1);
    for (double& value : array.values) value = std::round((value + 1.0) * 127.5);
    inputs.push_back(array);
  }
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(inputs), Result::kOk);
  const Array expected = generate({2, 5, 3, 11}, [&](const Dims& p) -> double {
    const size_t k = static_cast<size_t>(p.c % 2);
    Dims at = p;
    at.c = p.c / 2;
    const int64_t q = static_cast<int64_t>(inputs[k][at]);
    const int64_t scaled = (q - zeros[k]) * op.multipliers[k];
    return static_cast<double>(
        std::clamp<int64_t>(kOutZero + ((scaled + (1 << 21)) >> 22), 0, 255));
  });
  expectClose(net.outputs()[0], expected, 0);
}

// What it cannot join gives its code, and the output keeps what it held.
TEST(ShuffleChannelConcat, RefusesWhatItCannotJoin) {
  const struct {
    ShuffleChannelConcat op;
    std::vector<Dims> sizes;
    Result result;
  } cases[] = {
      {{}, {{1, 4, 3, 5}, {1, 2, 3, 5}}, Result::kBadArgument},  // C0 neither C1 nor C1 + 1
      {{}, {{1, 1, 3, 5}, {1, 2, 3, 5}}, Result::kBadArgument},
      {{}, {{1, 2, 3, 5}, {1, 2, 3, 4}}, Result::kBadArgument},  // another width
      {{}, {{1, 2, 3, 5}, {1, 2, 4, 5}}, Result::kBadArgument},  // another height
      {{}, {{2, 2, 3, 5}, {1, 2, 3, 5}}, Result::kBadArgument},  // another batch
      {{}, {{1, 2, 3, 5}, {1, 2, 3, 5}, {1, 2, 3, 5}}, Result::kUnsupported},
      {{.axis = 2}, {{1, 2, 3, 5}, {1, 2, 3, 5}}, Result::kUnsupported},
      {{.axis = 3}, {{1, 2, 3, 5}, {1, 2, 3, 5}}, Result::kUnsupported},
  };
  for (const auto& test : cases) {
    const writer::Graph graph = graphOf(test.op, test.sizes);
    LiveNet net(graph);
    EXPECT_EQ(net.run(randomInputs(graph)), test.result) << test.sizes[0].c;
    const LayerView view(*net.handle(), net.middleLayer<QenN_Layer>());
    const float* out = view.output().dataAs<const float>();
    for (int i = 0; i < view.output().dims.elements(); ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
    // OpenCL refuses the same mismatched sizes, and any axis but C, when the net is made.
    if (test.sizes.size() != 2) continue;
    for (const Backend& backend : onOpenCl()) {
      EXPECT_EQ(resultOf(graph, backend), Result::kBadArgument) << backend.name;
    }
  }
  // Axes outside N to W are refused by the shape rule, before any device sees them.
  for (const int32_t axis : {4, 5, -1}) {
    EXPECT_EQ(shapeResult(ShuffleChannelConcat{.axis = axis}, {{1, 2, 3, 5}, {1, 2, 3, 5}}),
              Result::kBadArgument)
        << axis;
  }
}

}  // namespace
}  // namespace zephyl::nn::test
