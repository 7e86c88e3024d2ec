#include "netwriter/ops/pooling3d.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "nn/ops/volume/pooling3d.h"
#include "nn/support/net_tester.h"
#include "nn/support/reference/pooling3d.h"

namespace zephyl::nn::test {
namespace {

using writer::Pooling3D;
constexpr uint32_t kMax = QenN_Pooling3DLayer::kMax;
constexpr uint32_t kAverage = QenN_Pooling3DLayer::kAverage;

const Dims kInput = {2, 5, 7, 9, 5};  // N, C, H, W, D
const Pads3 kWide = {{2, 1}, {1, 2}, {0, 3}};

// Each style, with and without a rounded-up tail, for both methods; the float 3x3x3 maxima have
// kernels of their own.
std::vector<Pooling3D> allStyles() {
  std::vector<Pooling3D> all;
  for (const uint32_t type : {kMax, kAverage}) {
    all.push_back({.type = type, .kernel = {3, 3, 3}, .stride = {1, 1, 1}, .pads = kWide});
    all.push_back({.type = type,
                   .kernel = {3, 3, 3},
                   .stride = {2, 2, 2},
                   .pads = {{1, 0}, {0, 1}, {0, 0}}});  // a tail along D and H
    all.push_back({.type = type, .kernel = {2, 3, 2}, .stride = {2, 2, 3}, .pads = kWide});
    all.push_back({.type = type,
                   .kernel = {3, 3, 3},
                   .stride = {2, 2, 2},
                   .style = 1,
                   .pads = {{1, 1}, {1, 1}, {1, 1}}});
    all.push_back({.type = type,
                   .kernel = {3, 2, 3},
                   .stride = {1, 2, 2},
                   .style = 1,
                   .padMode = PadMode::kSame});
    all.push_back({.type = type,
                   .kernel = {2, 2, 2},
                   .stride = {2, 2, 2},
                   .style = 2,
                   .pads = {{0, 0}, {1, 1}, {0, 0}},
                   .ceilMode = true});  // tails everywhere
    all.push_back({.type = type, .kernel = {2, 4, 3}, .stride = {2, 3, 2}, .style = 7});
    all.push_back({.type = type, .style = 0, .global = true});
  }
  return all;
}

writer::Graph poolingGraph(const Pooling3D& pooling, const Dims& input,
                           const writer::Format& format = {}) {
  writer::Graph graph;
  graph.output(graph.add(pooling, graph.input(input, format), format));
  return graph;
}

TEST(Pooling3DFloat, MatchesTheReference) {
  for (const Pooling3D& pooling : allStyles()) {
    SCOPED_TRACE(testing::Message()
                 << "type " << pooling.type << ", style " << pooling.style << ", kernel "
                 << pooling.kernel.d << pooling.kernel.h << pooling.kernel.w);
    expectMatchesReference(poolingGraph(pooling, kInput), {.backends = {cpuFloat()}});
  }
}

// All negative values: pads never win a maximum.
TEST(Pooling3DFloat, PadsNeverWinAMaximum) {
  Array input = randomArray(kInput, 3);
  for (double& value : input.values) value = -2.0 - std::abs(value);
  expectMatchesReference(
      poolingGraph({.kernel = {3, 3, 3}, .stride = {1, 1, 1}, .pads = kWide}, kInput),
      {.backends = {cpuFloat()}, .inputs = {input}});
}

TEST(Pooling3DBytes, GivesTheRoundedMeansAndMaxima) {
  const writer::Format bytes = {.dataType = QenN_DataType::kUint8};
  for (Pooling3D pooling : allStyles()) {
    pooling.padValue = 37;
    SCOPED_TRACE(testing::Message() << "type " << pooling.type << ", style " << pooling.style);
    Array input = randomArray(kInput, 5);
    for (double& value : input.values) value = std::round(127.5 + 127.5 * value);
    LiveNet net(poolingGraph(pooling, kInput, bytes));
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    const Array expected = pooling3dReference(pooling, input, uint8_t{37});
    ASSERT_EQ(net.outputs()[0].dims, expected.dims);
    EXPECT_EQ(net.outputs()[0].values, expected.values);
  }
}

TEST(Pooling3DBytes, RoundsHalfUp) {
  const Dims dims = {1, 1, 1, 2, 2};
  const Array input = generate(dims, [](const Dims& p) { return p.w + 1.0; });
  LiveNet net(poolingGraph({.type = kAverage, .kernel = {1, 1, 2}}, dims,
                           {.dataType = QenN_DataType::kUint8}));
  ASSERT_EQ(net.run({&input, 1}), Result::kOk);
  EXPECT_THAT(net.outputs()[0].values, testing::ElementsAre(2.0, 2.0));
}

// A corner window of the counting-inputs style covers 2 x 2 x 2 of the input and divides by 8.
TEST(Pooling3DFloat, CountsOnlyInputPositionsInStyleOne) {
  const Dims dims = {1, 1, 4, 4, 4};
  const Array ones(dims, 1.0);
  LiveNet net(poolingGraph({.type = kAverage,
                            .kernel = {3, 3, 3},
                            .stride = {2, 2, 2},
                            .style = 1,
                            .pads = {{1, 1}, {1, 1}, {1, 1}}},
                           dims));
  ASSERT_EQ(net.run({&ones, 1}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values[0], 1.0);
}

TEST(Pooling3DShape, FollowsTheStyle) {
  const struct {
    Pooling3D pooling;
    Dims input, output;
  } kCases[] = {
      {{.kernel = {2, 2, 2}, .stride = {2, 2, 2}}, {1, 8, 6, 6, 5}, {1, 8, 3, 3, 3}},
      {{.kernel = {3, 3, 3}, .stride = {2, 2, 2}, .style = 1, .padMode = PadMode::kSame},
       {1, 2, 6, 7, 5},
       {1, 2, 3, 4, 3}},
      {{.kernel = {0, 0, 0}, .stride = {0, 0, 0}}, {1, 2, 6, 7, 5}, {1, 2, 1, 1, 1}},
      // The styles that round as asked, down and up, up to the last of them; VALID drops pads.
      {{.kernel = {2, 2, 2}, .stride = {2, 2, 2}, .style = 2}, {1, 2, 5, 5, 5}, {1, 2, 2, 2, 2}},
      {{.kernel = {2, 2, 2}, .stride = {2, 2, 2}, .style = 4, .ceilMode = true},
       {1, 2, 5, 5, 5},
       {1, 2, 3, 3, 3}},
      {{.kernel = {3, 3, 3},
        .style = 4,
        .padMode = PadMode::kValid,
        .pads = {{1, 1}, {1, 1}, {1, 1}}},
       {1, 2, 6, 7, 5},
       {1, 2, 6, 7, 5}},
      {{.kernel = {3, 3, 3},
        .style = 1,
        .padMode = PadMode::kValid,
        .pads = {{1, 1}, {1, 1}, {1, 1}}},
       {1, 2, 6, 7, 5},
       {1, 2, 4, 5, 3}},
      // Rounded up past the largest int32, in 64 bits: a second window along W and along D.
      {{.stride = {INT32_MAX, 1, INT32_MAX - 3}}, {1, 2, 6, 7, 5}, {1, 2, 6, 2, 2}},
  };
  for (const auto& [pooling, input, output] : kCases) {
    EXPECT_EQ(poolingGraph(pooling, input).middle()[0].outputs[0].dims, output);
  }
  EXPECT_EQ(shapeResult(Pooling3D{.kernel = {9, 3, 3}}, {kInput}), Result::kBadArgument);
  // Counts that an int32 holds but no tensor: padded by nearly the largest int32.
  EXPECT_EQ(shapeResult(Pooling3D{.pads = {{0, 0}, {0, 0}, {0, INT32_MAX - 20}}}, {kInput}),
            Result::kBadArgument);
  EXPECT_EQ(
      shapeResult(Pooling3D{.style = 2, .pads = {{0, 0}, {INT32_MAX - 20, 0}, {0, 0}}}, {kInput}),
      Result::kBadArgument);
  // Three extents of 2^22: elements that wrap 64 bits to 0.
  constexpr int32_t kFar = (1 << 22) + 1;
  EXPECT_EQ(shapeResult(Pooling3D{.pads = {{0, kFar - 5}, {0, kFar - 7}, {0, kFar - 9}}}, {kInput}),
            Result::kBadArgument);
  EXPECT_EQ(shapeResult(Pooling3D{.style = 1, .padMode = PadMode{4}}, {kInput}),
            Result::kBadArgument);
}

// The class's own slots: a constructed layer has every parameter 0, and the shape slot sizes a
// layer again after a change, skipping a missing one.
TEST(Pooling3DShape, ConstructsAndReshapesThroughTheNamedSlots) {
  LiveNet net(poolingGraph({.kernel = {2, 2, 2}, .stride = {2, 2, 2}}, kInput));
  QenN_Net& stored = *net.handle();

  alignas(4) std::byte object[sizeof(QenN_Pooling3DLayer)];
  std::fill(std::begin(object), std::end(object), std::byte{0xff});
  QenN_Pooling3DLayer_Init(stored, object);
  const auto& fresh = *reinterpret_cast<const QenN_Pooling3DLayer*>(object);
  EXPECT_EQ(fresh.base.tag.word, 0x80000000U + 0x252U);
  EXPECT_TRUE(std::all_of(object + offsetof(QenN_Pooling3DLayer, pool_style), std::end(object),
                          [](std::byte b) { return b == std::byte{0}; }));

  auto& layer = net.middleLayer<QenN_Pooling3DLayer>();
  const Ref<QenN_Layer> ref = stored.refTo(layer.base);
  layer.global_pooling = 1;
  ASSERT_EQ(QenN_Pooling3DLayer_Reshape(stored, ref), Result::kOk);
  EXPECT_EQ(layer.kernel, (Extent3{kInput.d, kInput.h, kInput.w}));
  EXPECT_EQ(stored[stored.items(layer.base.outputs)[0]].dims, (Dims{2, 5, 1, 1, 1}));
  EXPECT_EQ(QenN_Pooling3DLayer_Reshape(stored, Ref<QenN_Layer>{}), Result::kOk);
}

TEST(Pooling3DForward, RefusesUnknownTypesAndShortScratch) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(resultOf(poolingGraph({.type = 2, .kernel = {2, 2, 2}}, kInput)), Result::kBadArgument);
  testing::internal::GetCapturedStdout();

  // An output of another type than the input would be misread or left unwritten.
  {
    LiveNet mixed(poolingGraph({.kernel = {2, 2, 2}}, kInput));
    QenN_Net& stored = *mixed.handle();
    stored[stored.items(mixed.middleLayer<QenN_Layer>().outputs)[0]].dataType =
        QenN_DataType::kInt32;
    testing::internal::CaptureStdout();
    const std::vector<Array> input = {randomArray(kInput, 2)};
    EXPECT_EQ(mixed.run(input), Result::kUnsupported);
    testing::internal::GetCapturedStdout();
  }

  // Batches that differ, straight to the forward as shape inference would mend them: both
  // messages.
  {
    LiveNet mixed(poolingGraph({.kernel = {2, 2, 2}}, kInput));
    const std::vector<Array> input = {randomArray(kInput, 2)};
    ASSERT_EQ(mixed.run(input), Result::kOk);
    QenN_Net& stored = *mixed.handle();
    auto& layer = mixed.middleLayer<QenN_Pooling3DLayer>();
    stored[stored.items(layer.base.outputs)[0]].dims.n = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(mixed.middleEnv<QenN_Pooling3DCpuEnv>().forward(
                  Pooling3DOp(stored, stored.refTo(layer.base))),
              Result::kBadArgument);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed,
                testing::HasSubstr("Error: The batch size of input and output is not equal."));
    EXPECT_THAT(printed, testing::HasSubstr("[ERROR] mf_QenN_Pooling_FLOAT_OpEnv_KnlSlide"));
  }

  LiveNet net(poolingGraph({.type = kAverage, .kernel = {3, 3, 3}, .pads = kWide}, kInput));
  auto& env = net.middleEnv<QenN_Pooling3DCpuEnv>();
  const uint32_t need = env.scratch_bytes;
  ASSERT_GT(need, 0U);
  const std::vector<Array> input = {randomArray(kInput, 2)};
  env.scratch_bytes = need - 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(net.run(input), Result::kBadArgument);
  testing::internal::GetCapturedStdout();
  env.scratch_bytes = need;
  EXPECT_EQ(net.run(input), Result::kOk);
}

}  // namespace
}  // namespace zephyl::nn::test
