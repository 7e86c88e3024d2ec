#include "nn/ops/elementwise/scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "netwriter/ops/elementwise.h"
#include "nn/engine/registry.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Scale;

constexpr Dims kSize{2, 5, 3, 7};

Scale randomScale(size_t count, Activation activation) {
  return {randomValues(count, 1, 8.0F), randomValues(count, 2, 4.0F), activation,
          randomValues(kSize.c, 3)};
}

TEST(Scale, TakesValuesPerChannelOrPerElement) {
  writer::Graph graph;
  const writer::Value input = graph.input(kSize);
  for (const Activation activation : kActivations) {
    graph.output(graph.add(randomScale(kSize.c, activation), input));
    graph.output(graph.add(randomScale(kSize.elements(), activation), input));
  }
  graph.output(graph.add(Scale{.bias = randomValues(kSize.c, 4)}, input));
  expectMatchesReference(graph);
}

// One rounding for the product and the sum: (1 + 2^-12)^2 - (1 + 2^-11) is 2^-24, which a
// rounded product would lose. Per channel and per element alike.
TEST(Scale, MultipliesAndAddsWithOneRounding) {
  const Dims dims{1, 1, 1, 4};
  const float factor = 1.0F + 0x1p-12F;
  writer::Graph graph;
  const writer::Value input = graph.input(dims);
  graph.output(graph.add(Scale{{factor}, {-(1.0F + 0x1p-11F)}}, input));
  graph.output(graph.add(Scale{std::vector(4, factor), std::vector(4, -(1.0F + 0x1p-11F))}, input));
  LiveNet net(graph);
  ASSERT_EQ(net.run(std::vector{Array(dims, factor)}), Result::kOk);
  for (const Array& out : net.outputs()) {
    EXPECT_EQ(out.values, std::vector<double>(4, 0x1p-24));
  }
}

template <class Env>
struct ScaleThrough : Scale {
  void bindOpenCl(writer::Node& node) const {
    Scale::bindOpenCl(node);
    node.makeEnv<Env>().activation = deviceActivation(activation);
  }
};

// The activation as the image stores it: the code in word 19 and the bound in word 20 of the
// OpEnv, whatever the layer's own activation word says.
template <class Env>
struct StoredActivation : Scale {
  DeviceActivation stored;
  void bindOpenCl(writer::Node& node) const {
    Scale::bindOpenCl(node);
    auto* words = reinterpret_cast<std::byte*>(&node.makeEnv<Env>());
    const int32_t code = toInt(stored.code);
    std::memcpy(words + 19 * sizeof(uint32_t), &code, sizeof code);
    std::memcpy(words + 20 * sizeof(uint32_t), &stored.limit, sizeof stored.limit);
  }
};

// A layer stored with its scale alone, which the writer's Scale does not make.
template <class Env>
struct LoneScale {
  std::vector<float> scale;
  void describe(writer::Node& node) const { node.makeLayer<QenN_ScaleLayer>(); }
  void bindOpenCl(writer::Node& node) const {
    node.makeEnv<Env>();
    node.addChannelParam(scale, node.output().dims.c);
  }
};

TEST(Scale, TheFurtherOpenClClassesAgree) {
  const Scale scale = randomScale(kSize.c, Activation::kPrelu);
  expectSameOutputs(graphOf(ScaleThrough<QenN_ScaleOclEnv2>{scale}, {kSize}),
                    graphOf(scale, {kSize}));
  expectSameOutputs(graphOf(ScaleThrough<QenN_ScaleOclEnv3>{scale}, {kSize}),
                    graphOf(scale, {kSize}));
  // Their activation is their own: a relu bounded at 6 in the OpEnv's words clips the output of a
  // layer that asks for none (on OpenCL alone: the CPU follows the layer).
  Scale plain = scale;
  plain.activation = Activation::kNone;
  Scale clipped = scale;
  clipped.activation = Activation::kRelu6;
  const DeviceActivation relu6 = deviceActivation(Activation::kRelu6);
  expectSameOutputs(graphOf(StoredActivation<QenN_ScaleOclEnv2>{plain, relu6}, {kSize}),
                    graphOf(clipped, {kSize}), onOpenCl());
  expectSameOutputs(graphOf(StoredActivation<QenN_ScaleOclEnv3>{plain, relu6}, {kSize}),
                    graphOf(clipped, {kSize}), onOpenCl());
  // They take their three params as stored: a scale alone is refused, as on the CPU, rather than
  // read again as the bias and the slopes.
  const std::vector<float> alone = randomValues(kSize.c, 5, 8.0F);
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(LoneScale<QenN_ScaleOclEnv2>{alone}, {kSize}), backend),
              Result::kBadArgument)
        << backend.name;
    EXPECT_EQ(resultOf(graphOf(LoneScale<QenN_ScaleOclEnv3>{alone}, {kSize}), backend),
              Result::kBadArgument)
        << backend.name;
  }
}

TEST(Scale, RefusesParamsThatItCannotRead) {
  // Per channel, and per element, where a short param would be read past its end.
  for (const writer::Graph& graph :
       {graphOf(Scale{}, {kSize}),
        graphOf(randomScale(kSize.elements(), Activation::kNone), {kSize})}) {
    for (const Backend& backend : oneOfEachDevice()) {
      for (const bool tooShort : {false, true}) {
        LiveNet net(graph, backend);
        QenN_Tensor& scale = LayerView(*net.handle(), net.middleLayer<QenN_Layer>()).params[0];
        if (tooShort) --scale.dims.n;
        if (!tooShort) scale.layout = Layout::kWeights;
        EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument) << backend.name;
      }
    }
  }
}

// Stored images name these classes by id and hold their objects at these sizes: the 5-D CPU
// eltwise, the 8-bit Vulkan eltwise, the CPU scale, the second OpenCL scale, the CPU EqualSelect
// and the prelu layer of code 16.
TEST(ElementwiseClasses, AreFoundByTheirStoredIdsAtTheirSizes) {
  const struct {
    ClassId id;
    ClassKind kind;
    uint32_t words;
  } classes[] = {{0x366, ClassKind::kOpEnv, 10}, {0x41F, ClassKind::kOpEnv, 6},
                 {0x198, ClassKind::kOpEnv, 10}, {0x2BD, ClassKind::kOpEnv, 53},
                 {0x26F, ClassKind::kOpEnv, 9},  {0x31, ClassKind::kLayer, 18}};
  QenN_Net net;
  for (const auto& c : classes) {
    ClassTag tag = ClassTag::of(c.id);
    const QenN_ClassDesc* found = QenN_LookupClass(net, tag);
    ASSERT_NE(found, nullptr) << std::hex << c.id;
    EXPECT_EQ(found->kind, c.kind) << std::hex << c.id;
    EXPECT_EQ(found->objectSize, c.words * sizeof(uint32_t)) << std::hex << c.id;
  }
  ClassTag prelu = ClassTag::of(0x31);
  EXPECT_EQ(lookUp<LayerClass>(net, prelu)->code, QenN_LayerCode{16});
}

// 8-bit scale: raw bytes times a channel's factor in Q-shift, plus its bias; every element of
// rows that are no multiple of eight.
TEST(ScaleBytes, EqualsTheIntegerFormula) {
  const Dims dims{2, 3, 3, 13};
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++ * 7 % 256; });
  const std::vector<int32_t> factors = {3, 700, -250};
  const std::vector<int32_t> biases = {0, 20, 200};
  for (const QenN_DataType type : {QenN_DataType::kInt32, QenN_DataType::kUint8}) {
    // As bytes: (value - 100) x 7 gives the same factors of 3 and 700 in part.
    const writer::Scale op{
        .byteScale = type == QenN_DataType::kInt32 ? factors : std::vector<int32_t>{101, 200, 64},
        .byteBias = biases,
        .scaleType = type,
        .scaleZeroPoint = 100,
        .multiplier = 7,
        .shift = 6};
    const auto factorOf = [&](int c) -> int64_t {
      return type == QenN_DataType::kInt32 ? factors[c] : (int64_t{op.byteScale[c]} - 100) * 7;
    };
    LiveNet net(graphOf(op, {dims}), bytes);
    ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
    expectClose(net.outputs()[0],
                generate(dims,
                         [&](const Dims& p) -> double {
                           const int64_t acc = static_cast<int64_t>(input[p]) * factorOf(p.c);
                           return std::clamp<int64_t>(((acc + 32) >> 6) + biases[p.c], 0, 255);
                         }),
                0);
  }

  // A scale of any other type would leave the output unwritten.
  LiveNet net(graphOf(writer::Scale{.byteScale = factors, .byteBias = biases}, {dims}), bytes);
  LayerView(*net.handle(), net.middleLayer<QenN_Layer>()).params[0].dataType =
      QenN_DataType::kFloat32;
  EXPECT_EQ(net.run(std::vector{input}), Result::kUnsupported);
  // Nor is a bias read as 32-bit words unless it holds them.
  LiveNet bytesBias(graphOf(writer::Scale{.byteScale = factors, .byteBias = biases}, {dims}),
                    bytes);
  LayerView(*bytesBias.handle(), bytesBias.middleLayer<QenN_Layer>()).params[1].dataType =
      QenN_DataType::kUint8;
  EXPECT_EQ(bytesBias.run(std::vector{input}), Result::kBadArgument);
}

// x = 10, k = 3, shift 1, bias 0: (30 + 1) >> 1.
TEST(ScaleBytes, RoundsHalfUp) {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  LiveNet net(graphOf(writer::Scale{.byteScale = {3}, .byteBias = {0}, .shift = 1}, {{1, 1, 1, 1}}),
              bytes);
  ASSERT_EQ(net.run(std::vector{Array({1, 1, 1, 1}, 10)}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values[0], 15);
}

}  // namespace
}  // namespace zephyl::nn::test
