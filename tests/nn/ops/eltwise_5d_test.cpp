// The five-dimensional eltwise: sums of equal tensors, float and 8-bit.
#include <gtest/gtest.h>

#include <algorithm>

#include "netwriter/ops/elementwise.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Eltwise;

constexpr Dims kDims{2, 3, 4, 5, 3};  // rows of five, padded
const writer::Format kVolume{.layout = Layout::kNcdhw};

writer::Graph volumeGraph(const Eltwise& op, const std::vector<Dims>& sizes,
                          const writer::Format& format = kVolume) {
  writer::Graph graph;
  std::vector<writer::Value> inputs;
  for (const Dims& dims : sizes) inputs.push_back(graph.input(dims, format));
  graph.output(graph.add(op, inputs, format));
  return graph;
}

TEST(Eltwise5D, SumsInPairsAndTakesARelu) {
  EXPECT_EQ(LiveNet(volumeGraph({}, {kDims, kDims})).middleEnvClass(), 0x366U);
  for (const int count : {2, 3, 5}) {
    for (const Activation activation : {Activation::kNone, Activation::kRelu}) {
      expectMatchesReference(volumeGraph({.activation = activation}, std::vector(count, kDims)),
                             {.backends = onCpu()});
    }
  }
}

// Each input has its own zero point, and the output another; the shift is the layer's.
TEST(Eltwise5D, SumsBytesByTheIntegerFormula) {
  const struct {
    std::vector<int32_t> zeroPoints;  // of the inputs, then of the output
    int32_t shift;
  } cases[] = {{{100, 100, 100, 100}, 22}, {{90, 150, 120, 110}, 23}};
  const Eltwise sum{.multipliers = {5452595, 2936013, 3000000}};
  Backend backend = cpuFloat();
  backend.target.dataType = QenN_DataType::kUint8;
  for (const auto& [zeroPoints, shift] : cases) {
    SCOPED_TRACE(shift);
    Eltwise op = sum;
    op.shift = shift;
    writer::Graph graph;
    std::vector<writer::Value> values;
    std::vector<Array> inputs;
    for (uint32_t i = 0; i < 3; ++i) {
      writer::Format bytes = kVolume;
      bytes.zeroPoint = zeroPoints[i];
      values.push_back(graph.input(kDims, bytes));
      Array array = randomArray(kDims, i + 1);
      for (double& value : array.values) value = std::round((value + 1.0) * 127.5);
      inputs.push_back(array);
    }
    writer::Format out = kVolume;
    out.zeroPoint = zeroPoints[3];
    graph.output(graph.add(op, values, out));
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run(inputs), Result::kOk);
    const Array expected = generate(kDims, [&](const Dims& p) {
      int64_t acc = 0;
      for (size_t i = 0; i < inputs.size(); ++i) {
        acc += int64_t{op.multipliers[i]} * (static_cast<int64_t>(inputs[i][p]) - zeroPoints[i]);
      }
      const int64_t half = int64_t{1} << (shift - 1);
      return std::clamp<int64_t>(((acc + half) >> shift) + zeroPoints[3], 0, 255);
    });
    expectClose(net.outputs()[0], expected, 0);
  }
}

TEST(Eltwise5D, RefusesWhatItDoesNotSum) {
  const auto result = [](const Eltwise& op, const std::vector<Dims>& sizes) {
    return resultOf(volumeGraph(op, sizes));
  };
  EXPECT_EQ(result({.operation = EltwiseOperation::kProduct}, {kDims, kDims}),
            Result::kUnsupported);
  EXPECT_EQ(result({.operation = EltwiseOperation::kMax}, {kDims, kDims}), Result::kUnsupported);
  EXPECT_EQ(result({.activation = Activation::kRelu6}, {kDims, kDims}), Result::kBadArgument);
  // A shallower or narrower second input would be read out of step.
  EXPECT_EQ(result({}, {kDims, {2, 3, 4, 5, 1}}), Result::kBadArgument);
  EXPECT_EQ(result({}, {kDims, {2, 3, 1, 1, 3}}), Result::kBadArgument);

  // Bytes: one multiplier for each input, ten at most.
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  const Eltwise ten{.multipliers = std::vector<int32_t>(10, 1 << 21)};
  EXPECT_EQ(resultOf(volumeGraph(ten, std::vector(10, kDims)), bytes), Result::kOk);
}

// More than two inputs are summed in pairs, each of the first half with its partner of the
// second, then the odd one: an order that float rounding shows.
TEST(Eltwise5D, PairsTheFirstHalfWithTheSecond) {
  const Dims dims = {1, 1, 1, 4, 1};
  const writer::Graph graph = volumeGraph({}, std::vector(4, dims));
  std::vector<Array> inputs;
  for (const double value : {1e8, -1e8, 1.0, 1.0}) {
    inputs.push_back(generate(dims, [&](const Dims&) { return value; }));
  }
  LiveNet net(graph, cpuFloat());
  ASSERT_EQ(net.run(inputs), Result::kOk);
  // (1e8 + 1) + (-1e8 + 1) rounds to 0 in float; pairs of neighbours would give 2.
  EXPECT_EQ(net.outputs()[0].values, std::vector<double>(4, 0.0));
}

}  // namespace
}  // namespace zephyl::nn::test
