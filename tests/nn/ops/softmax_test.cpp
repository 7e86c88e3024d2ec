#include "netwriter/ops/softmax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "nn/ops/norm/softmax.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Softmax;

writer::Graph alongEachAxis(const Dims& dims) {
  writer::Graph graph;
  const writer::Value input = graph.input(dims);
  for (const int axis : {Dims::kC, Dims::kH, Dims::kW})
    graph.output(graph.add(Softmax{axis}, input));
  return graph;
}

TEST(Softmax, NormalisesAlongEachAxis) {
  const writer::Graph graph = alongEachAxis({2, 3, 5, 7});
  expectMatchesReference(graph,
                         {.inputs = randomInputs(graph, 1, 4.0F), .reshapeTo = {{1, 3, 4, 2}}});
  expectMatchesReference(alongEachAxis({2, 3, 2, 5, 3}), {.backends = onOpenCl()});
}

TEST(Softmax, SurvivesValuesWhoseExponentialOverflows) {
  const writer::Graph graph = alongEachAxis({1, 3, 5, 9});
  Array input = randomArray({1, 3, 5, 9}, 1, 300.0F);
  for (int x = 0; x < 9; ++x) input.at(0, 0, 0, x) = -500.0 - x;  // a row far below zero
  expectMatchesReference(graph, {.inputs = {input}});
}

// Softmax whose OpenCL OpEnv is stored with a width mode.
struct StoredMode : Softmax {
  uint32_t mode = QenN_SoftmaxOclEnv::kGroupPerRow;
  void bindOpenCl(writer::Node& node) const { node.makeEnv<QenN_SoftmaxOclEnv>().widthMode = mode; }
};
Array storedModeReference(const StoredMode& op, Inputs in) {
  return evaluate(graphOf(Softmax{op.axis}, {in[0].dims}), in)[0];
}
const ReferenceFor<StoredMode> kStoredMode(storedModeReference);

TEST(Softmax, SharesLongRowsAmongAWorkGroup) {
  expectMatchesReference(graphOf(Softmax{Dims::kW}, {{2, 2, 3, 1021}}),
                         {.reshapeTo = {{1, 2, 2, 9}}});
  if (onOpenCl().empty()) return;
  for (const auto& [width, group] : {std::pair{92, 0U}, {93, 16U}, {1000, 128U}, {1021, 256U}}) {
    const writer::Graph graph = graphOf(Softmax{Dims::kW}, {{1, 1, 1, width}});
    LiveNet net(graph, onOpenCl().front());
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    EXPECT_EQ(net.middleEnv<QenN_SoftmaxOclEnv>().kernel.slot.localSize[0], group) << width;
  }
  // Once taken, the decision stays: for rows that shrink below 96, and in an image that stores it
  // for short rows. A group never has fewer than 16 items; another axis ignores the mode.
  const Array narrow = randomArray({1, 2, 3, 9}, 5, 4.0F);
  const struct {
    StoredMode softmax;
    int width;
    uint32_t group;
  } stored[] = {{{{Dims::kW}, 0}, 93, 16}, {{{Dims::kW}}, 20, 16}, {{{Dims::kC}}, 20, 0}};
  for (const auto& [softmax, width, group] : stored) {
    const writer::Graph graph = graphOf(softmax, {{1, 2, 3, width}});
    expectMatchesReference(graph, {.backends = onOpenCl(), .reshapeTo = {{1, 2, 3, 9}}});
    LiveNet net(graph, onOpenCl().front());
    ASSERT_EQ(net.run(std::span(&narrow, 1)), Result::kOk);
    EXPECT_EQ(net.middleEnv<QenN_SoftmaxOclEnv>().kernel.slot.localSize[0], group) << width;
  }
}

TEST(Softmax, TheCpuIsAccurateWithPlannedAndWithHeapScratch) {
  Backend old = cpuFloat();
  old.target.build = 282;
  const writer::Graph graph = alongEachAxis({2, 3, 5, 35});
  expectMatchesReference(graph,
                         {.backends = {cpuFloat(), old}, .inputs = randomInputs(graph, 1, 10.0F)});

  LiveNet net(graph);
  net.middleEnv<QenN_SoftmaxCpuEnv>().scratch[1].biased = net.handle()->workspaceSize;
  EXPECT_EQ(net.run(randomInputs(graph)), Result::kNoMemory);

  // Float images plan the scratch from build 283 on, 8-bit ones from 60: only those look at a
  // block placed at the workspace's end.
  const struct {
    QenN_DataType type;
    uint32_t build;
    Result result;
  } builds[] = {{QenN_DataType::kFloat32, 282, Result::kOk},
                {QenN_DataType::kFloat32, 283, Result::kNoMemory},
                {QenN_DataType::kUint8, 59, Result::kOk},
                {QenN_DataType::kUint8, 60, Result::kNoMemory}};
  for (const auto& [type, build, result] : builds) {
    writer::Graph typed;
    const writer::Format format{.dataType = type, .scale = 1.0F / 256};
    typed.output(typed.add(Softmax{Dims::kW}, typed.input({1, 2, 3, 5}, format), format));
    Backend backend = cpuFloat();
    backend.target.dataType = type;
    backend.target.build = build;
    LiveNet typedNet(typed, backend);
    typedNet.middleEnv<QenN_SoftmaxCpuEnv>().scratch[0].biased = typedNet.handle()->workspaceSize;
    EXPECT_EQ(typedNet.run(randomInputs(typed)), result) << build;
  }
}

TEST(Softmax, CountsTheElementsAroundItsAxis) {
  const struct {
    Dims dims;
    int axis, outer, inner;
  } cases[] = {{{2, 3, 5, 7}, 0, 1, 105},
               {{2, 3, 5, 7}, 1, 2, 35},
               {{2, 3, 5, 7}, 3, 30, 1},
               {{2, 3, 5, 7, 4}, 2, 24, 7},
               {{2, 3, 5, 7, 4}, 4, 6, 35}};
  for (const auto& [dims, axis, outer, inner] : cases) {
    const Described<QenN_SoftmaxLayer> softmax(Softmax{axis}, {dims});
    EXPECT_EQ(std::pair(softmax->outerCount, softmax->innerCount), std::pair(outer, inner)) << axis;
  }
}

TEST(Softmax, RefusesOtherAxes) {
  EXPECT_EQ(shapeResult(Softmax{4}, {{1, 2, 3, 4}}), Result::kUnsupported);
  EXPECT_EQ(shapeResult(Softmax{0}, {{1, 2, 3, 4, 5}}), Result::kUnsupported);
  const writer::Graph graph = graphOf(Softmax{0}, {{2, 2, 3, 4}});
  for (const Backend& backend : oneOfEachDevice()) {
    const bool cpu = backend.target.device == QenN_DeviceCode::kCpu;
    EXPECT_EQ(resultOf(graph, backend), cpu ? Result::kUnsupported : Result::kBadArgument);
  }
}

// out = zp + (recip * T[m - q] + 2^21) >> 22, recip = trunc(2^22 / (s * sum of T[m - q])).
TEST(Softmax, EightBitsFollowTheTableFormula) {
  const Dims dims{2, 3, 5, 7};
  Array input(dims);
  uint32_t next = 1;
  for (double& value : input.values) value = (next = next * 1103515245 + 12345) >> 24;
  const float inScale = 0.05F;
  // The second overflows 32 bits; the third saturates the reciprocal, whose products leave 64.
  for (const float outScale : {1.0F / 256, 1.0F / 4096, 1e-30F}) {
    for (const int axis : {Dims::kW, Dims::kH, Dims::kC}) {
      writer::Graph graph;
      const writer::Value value =
          graph.input(dims, {.dataType = QenN_DataType::kUint8, .scale = inScale});
      graph.output(
          graph.add(Softmax{axis}, value,
                    {.dataType = QenN_DataType::kUint8, .scale = outScale, .zeroPoint = 3}));
      Backend bytes = cpuFloat();
      bytes.target.dataType = QenN_DataType::kUint8;
      // Only the low byte of the output's stored zero point counts.
      writer::Model model = write(graph, bytes.target);
      storedOp<QenN_Layer>(model).output().zeroPoint += 0x100;
      LiveNet net(std::move(model));
      ASSERT_EQ(net.run(std::span(&input, 1)), Result::kOk);
      const auto table = [&](int d) {
        return std::lround(32768.0 * std::exp(-d * double{inScale}));
      };
      for (size_t i = 0; i < input.values.size(); ++i) {
        Dims p{.d = 0};
        size_t rest = i;
        p.w = static_cast<int>(rest % dims.w), rest /= dims.w;
        p.h = static_cast<int>(rest % dims.h), rest /= dims.h;
        p.c = static_cast<int>(rest % dims.c), p.n = static_cast<int>(rest / dims.c);
        Dims other = p;
        double maximum = 0;
        for (other[axis] = 0; other[axis] < dims[axis]; ++other[axis])
          maximum = std::max(maximum, input[other]);
        int64_t sum = 0;
        for (other[axis] = 0; other[axis] < dims[axis]; ++other[axis])
          sum += table(static_cast<int>(maximum - input[other]));
        const float recipValue =
            static_cast<float>(4194304.0F / (outScale * static_cast<float>(sum)));
        const int64_t recip = recipValue >= 0x1p63F ? INT64_MAX : static_cast<int64_t>(recipValue);
        const __int128 product = __int128{recip} * table(static_cast<int>(maximum - input[p]));
        const auto expected =
            static_cast<int64_t>(std::clamp<__int128>(3 + ((product + (1 << 21)) >> 22), 0, 255));
        ASSERT_EQ(net.outputs()[0][p], expected) << axis << " " << outScale;
      }
    }
  }
  writer::Graph unscaled;
  const writer::Value value = unscaled.input(dims, {.dataType = QenN_DataType::kUint8});
  unscaled.output(
      unscaled.add(Softmax{}, value, {.dataType = QenN_DataType::kUint8, .scale = 0.0F}));
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  EXPECT_EQ(resultOf(unscaled, bytes), Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
