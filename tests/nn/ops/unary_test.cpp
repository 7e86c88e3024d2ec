// The activation operators against double precision, and their 8-bit forms against the integer
// formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "netwriter/ops/unary.h"
#include "nn/ops/elementwise/unary.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Unary;
using enum UnaryFunction;

constexpr Dims kDims{2, 5, 3, 7};  // C no multiple of four, and rows that end inside a quad

std::vector<Unary> everyFunction(std::initializer_list<UnaryFunction> functions) {
  std::vector<Unary> ops;
  for (const UnaryFunction function : functions) {
    ops.push_back({.function = function,
                   .slopes = randomValues(kDims.c, 7),
                   .upper = {4.0F, 0.5F, -1.0F, 8.0F, 2.0F},
                   .lower = {-4.0F, -0.5F, 1.0F, 0.0F, -2.0F},  // channel 2: upper below lower
                   .alpha = 0.25F,
                   .beta = 0.5F});
  }
  return ops;
}

writer::Graph graphOfEach(const std::vector<Unary>& ops, const Dims& dims = kDims) {
  writer::Graph graph;
  const writer::Value input = graph.input(dims);
  for (const Unary& op : ops) graph.output(graph.add(op, input));
  return graph;
}

// Wide enough for relu6 and hardswish to reach both of their bends.
void expectRight(const writer::Graph& graph, Check check) {
  check.inputs = randomInputs(graph, 3, 8.0F);
  expectMatchesReference(graph, check);
}

TEST(Unary, ComputesEveryFunctionOnEveryBackEnd) {
  expectRight(graphOfEach(everyFunction(
                  {kRelu, kPrelu, kSigmoid, kTanh, kHardSwish, kHardSigmoid, kClamp})),
              {.reshapeTo = {{1, 5, 2, 3}}});
  expectRight(graphOfEach(everyFunction({kRelu6})), {.backends = onCpu()});
  expectRight(graphOfEach(everyFunction({kElu})), {.backends = onOpenCl()});
}

// The exponentials of the CPU, in groups of four and in the tail, hold to 1e-6.
TEST(Unary, ExponentialsAreCloseToDoublePrecision) {
  for (const Dims& dims : {Dims{2, 3, 3, 5}, Dims{1, 1, 1, 7}}) {
    expectRight(graphOfEach(everyFunction({kSigmoid, kTanh}), dims), {.backends = onCpu()});
  }
}

// The single-precision exponential that the sigmoid and tanh share, over its whole clamped range:
// within two units in the last place of double precision's value, down to where the result leaves
// the normal numbers, and close to it below.
TEST(Unary, ExponentialHoldsToTwoUnitsInTheLastPlace) {
  for (double x = -88.3; x <= 88.3; x += 0.0173) {
    const double exact = std::exp(static_cast<double>(static_cast<float>(x)));
    const double found = unary::exponential(static_cast<float>(x));
    const double unit = exact >= std::numeric_limits<float>::min()
                            ? std::ldexp(1.0, std::ilogb(exact) - 23)
                            : std::numeric_limits<float>::denorm_min();
    ASSERT_LE(std::abs(found - exact), 2 * unit) << "at " << x;
  }
}

// Every OpenCL kernel reads its input and writes its output at the pitches that each one stores:
// outputs of rows of 16 and planes of 8 rows beside inputs of rows of 8 and planes of 4. In float,
// whose outputs the Output layer reads where they lie, with no conversion staged at other pitches.
TEST(Unary, OpenClTakesEachTensorsOwnPitches) {
  Backends floats;
  for (const Backend& backend : onOpenCl()) {
    if (backend.target.dataType == QenN_DataType::kFloat32) floats.push_back(backend);
  }
  writer::Graph graph;
  const writer::Value input = graph.input(kDims);
  const writer::Format wide{.alignment = Alignment{16, 8, 8, 1, 1}};
  for (const Unary& op :
       everyFunction({kRelu, kPrelu, kSigmoid, kTanh, kHardSwish, kHardSigmoid, kElu, kClamp})) {
    graph.output(graph.add(op, input, wide));
  }
  expectRight(graph, {.backends = floats});
}

// Every depth slice of every batch item takes its own channel's slope. (The clamp's layer keeps
// no depth.)
TEST(Unary, OpenClComputesVolumes) {
  expectRight(graphOfEach(everyFunction({kPrelu}), Dims{2, 5, 3, 4, 2}), {.backends = onOpenCl()});
}

// The relu kernel's bound, which an image may store below the largest float: a relu6.
struct BoundedRelu : Unary {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_ReluOclEnv>().bound = 6.0F; }
};

TEST(Unary, OpenClReluStopsAtItsStoredBound) {
  const std::vector<Array> inputs = randomInputs(graphOfEach({Unary{}}), 5, 12.0F);
  LiveNet six(graphOfEach(everyFunction({kRelu6})), cpuFloat());
  ASSERT_EQ(six.run(inputs), Result::kOk);
  for (const Backend& backend : onOpenCl()) {
    SCOPED_TRACE(backend.name);
    LiveNet bounded(graphOf(BoundedRelu{}, {kDims}), backend);
    ASSERT_EQ(bounded.run(inputs), Result::kOk);
    expectClose(bounded.outputs()[0], six.outputs()[0], 1e-3);
  }
}

// Far below 0 the sigmoid keeps its relative precision, down to where exp(-x) still fits a float.
TEST(Unary, OpenClSigmoidHoldsItsFarTail) {
  const std::vector<double> values = {-87.0, -60.0, -30.0, -17.0};
  const Dims dims{1, 1, 1, static_cast<int>(values.size())};
  std::vector<Array> input = {Array(dims)};
  std::copy(values.begin(), values.end(), &input[0].at(0, 0, 0, 0));
  for (const Backend& backend : onOpenCl()) {
    if (backend.target.dataType != QenN_DataType::kFloat32) continue;
    SCOPED_TRACE(backend.name);
    LiveNet net(graphOfEach({Unary{.function = kSigmoid}}, dims), backend);
    ASSERT_EQ(net.run(input), Result::kOk);
    for (int x = 0; x < dims.w; ++x) {
      const double exact = 1.0 / (1.0 + std::exp(-values[x]));
      EXPECT_NEAR(net.outputs()[0].at(0, 0, 0, x) / exact, 1.0, 1e-4) << "at " << values[x];
    }
  }
}

// The OpenCL prelu reads a slope for each channel; without them, or with fewer, it is refused,
// not run on none or past their end.
struct PreluWithoutSlopes : Unary {
  void bindOpenCl(writer::Node& node) const {
    node.makeEnv<QenN_PReluOclEnv>();
    if (!slopes.empty()) node.addChannelParam(slopes, static_cast<int>(slopes.size()));
  }
};

TEST(Unary, OpenClPreluNeedsItsSlopes) {
  for (const Backend& backend : onOpenCl()) {
    for (const std::vector<float>& slopes : {std::vector<float>{}, randomValues(kDims.c - 1, 7)}) {
      EXPECT_EQ(
          resultOf(graphOf(PreluWithoutSlopes{{.function = kPrelu, .slopes = slopes}}, {kDims}),
                   backend),
          Result::kBadArgument)
          << backend.name << ", " << slopes.size() << " slopes";
    }
  }
}

TEST(Unary, TakesTheEdgesOfEachFunction) {
  const std::vector<double> edges = {-100, -5, -3, -1.0 / 1024, 0, 1.0 / 1024, 3, 5, 6, 100};
  const Dims dims{1, 5, 1, static_cast<int>(edges.size())};
  Array input(dims);
  for (int c = 0; c < dims.c; ++c) std::copy(edges.begin(), edges.end(), &input.at(0, c, 0, 0));
  const std::vector<Unary> ops =
      everyFunction({kRelu, kPrelu, kSigmoid, kTanh, kHardSwish, kHardSigmoid, kClamp});
  expectMatchesReference(graphOfEach(ops, dims), {.inputs = {input}});
  expectMatchesReference(graphOfEach(everyFunction({kRelu6}), dims),
                         {.backends = onCpu(), .inputs = {input}, .toleranceFactor = 0});
}

// HardSigmoid's alpha x + beta in one rounding: (1 + 2^-12)^2 - (1 + 2^-11) is 2^-24, which a
// rounded product would lose; in a group of four and in the tail.
TEST(Unary, HardSigmoidMultipliesAndAddsWithOneRounding) {
  const Dims dims{1, 1, 1, 5};
  const float factor = 1.0F + 0x1p-12F;
  const Unary op{.function = kHardSigmoid, .alpha = factor, .beta = -(1.0F + 0x1p-11F)};
  LiveNet net(graphOfEach({op}, dims));
  ASSERT_EQ(net.run(std::vector{Array(dims, factor)}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values, std::vector<double>(5, 0x1p-24));
}

// A NaN that an earlier layer made stays NaN through the CPU's exponentials, in a group of four and
// in the tail, and the infinities reach the functions' limits.
TEST(Unary, ExponentialsKeepNaNAndReachTheLimitsAtTheInfinities) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const std::vector<double> values = {nan, -kInf, kInf, nan, nan, -kInf, kInf};
  const Dims dims{1, 1, 1, static_cast<int>(values.size())};
  std::vector<Array> input = {Array(dims)};
  std::copy(values.begin(), values.end(), &input[0].at(0, 0, 0, 0));
  for (const auto& [function, low] : {std::pair{kSigmoid, 0.0}, {kTanh, -1.0}}) {
    SCOPED_TRACE(function == kSigmoid ? "sigmoid" : "tanh");
    const writer::Graph graph = graphOfEach({Unary{.function = function}}, dims);
    LiveNet net(graph);
    ASSERT_EQ(net.run(input), Result::kOk);
    for (int x = 0; x < dims.w; ++x) {
      const double out = net.outputs()[0].at(0, 0, 0, x);
      if (std::isnan(values[x])) {
        EXPECT_TRUE(std::isnan(out)) << "at " << x << ": " << out;
      } else {
        EXPECT_NEAR(out, values[x] > 0 ? 1.0 : low, 1e-6) << "at " << x;
      }
    }
  }
}

// The second relu class takes slopes when they come, and otherwise passes 0 as its slope.
struct SecondRelu : Unary {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_ReluOclEnv2>(); }
};

TEST(Unary, TheSecondOpenClReluNeedsNoSlopes) {
  expectSameOutputs(graphOfEach({Unary{}}), graphOf(SecondRelu{}, {kDims}), onOpenCl());
}

struct ShortClamp : Unary {
  void bindCpu(writer::Node& node) const {
    node.chooseCpuEnv();
    node.addChannelParam(upper, static_cast<int>(upper.size()));
    node.addChannelParam(lower, static_cast<int>(lower.size()));
  }
};

// The chooser gives 8-bit relu6 no class; an image may still name the float one.
struct BytesOfRelu6 : Unary {
  static void bindCpu(writer::Node& node) { node.makeEnv<QenN_Relu6CpuEnv>(); }
};

TEST(Unary, RefusesWhatItCannotCompute) {
  // Bounds for fewer channels than the tensor has would be read past their end.
  EXPECT_EQ(resultOf(graphOf(ShortClamp{{.function = kClamp, .upper = {1, 2}, .lower = {0, 0}}},
                             {kDims})),
            Result::kBadArgument);
  EXPECT_EQ(
      resultOf(graphOf(ShortClamp{{.function = kClamp, .upper = {1, 2, 3, 4, 5}, .lower = {0, 0}}},
                       {kDims})),
      Result::kBadArgument);

  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  EXPECT_EQ(resultOf(graphOf(BytesOfRelu6{{.function = kRelu6}}, {kDims}), bytes),
            Result::kUnsupported);
  // One input and one output, for relu and prelu alike; prelu's output may share its input.
  for (const UnaryFunction function : {kRelu, kPrelu}) {
    EXPECT_EQ(shapeResult(Unary{.function = function}, {kDims, kDims}), Result::kBadArgument);
    writer::Graph twoOutputs;
    Result result = Result::kOk;
    try {
      twoOutputs.addWithOutputs(Unary{.function = function}, {twoOutputs.input(kDims)}, {{}, {}});
    } catch (const writer::Error& error) {
      result = error.result;
    }
    EXPECT_EQ(result, Result::kBadArgument) << toInt(function);
  }
  EXPECT_EQ(kLayerClass<QenN_PReluLayer>.inPlace(), 1U);

  // The CPU clamp reads its upper bounds as one value a channel, and takes no other layout.
  const std::vector<Unary> clamp = everyFunction({kClamp});
  const writer::Graph graph = graphOf(clamp[0], {kDims});
  LiveNet net(graph);
  LayerView(*net.handle(), net.middleLayer<QenN_Layer>()).params[0].layout = Layout::kNchw;
  EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
}

// 8-bit: the input's zero point 128 and scale 0.5, the output's 20 and 0.25.
constexpr int32_t kInZero = 128;
constexpr int32_t kOutZero = 20;

Backend bytes() {
  Backend backend = cpuFloat();
  backend.target.dataType = QenN_DataType::kUint8;
  return backend;
}

Array everyByte(const Dims& dims) {
  int next = 0;
  return generate(dims, [&](const Dims&) { return next++ % 256; });
}

Array onBytes(const Unary& op, const Array& input) {
  writer::Graph graph;
  const writer::Value value = graph.input(input.dims, {.scale = 0.5F, .zeroPoint = kInZero});
  graph.output(graph.add(op, value, {.scale = 0.25F, .zeroPoint = kOutZero}));
  LiveNet net(graph, bytes());
  EXPECT_EQ(net.run(std::vector{input}), Result::kOk);
  return net.outputs().empty() ? Array() : net.outputs()[0];
}

int64_t clampByte(int64_t value) { return std::clamp<int64_t>(value, 0, 255); }

TEST(UnaryBytes, EqualsTheIntegerFormulas) {
  const Dims dims{2, 3, 2, 45};  // every byte, in rows with a tail of five
  const Array input = everyByte(dims);
  const auto expect = [&](const Unary& op, auto formula) {
    SCOPED_TRACE(unaryRow(op.function).name);
    expectClose(
        onBytes(op, input),
        generate(dims, [&](const Dims& p) { return formula(static_cast<int64_t>(input[p]), p.c); }),
        0);
  };

  // Twice the input's scale: (x - 128) x 2^23 / 2^22 above the zero point.
  expect(Unary{}, [](int64_t x, int) {
    return x < kInZero ? kOutZero
                       : clampByte(kOutZero + (((x - kInZero) * 8388608 + 2097152) >> 22));
  });

  const std::vector<int32_t> slopes = {-300, 100, 700};
  expect(Unary{.function = kPrelu, .byteSlopes = slopes, .positive = 3000, .shift = 10},
         [&](int64_t x, int c) {
           const int64_t d = x - kInZero;
           return clampByte(kOutZero + (((d < 0 ? slopes[c] * d : d * 3000) + 512) >> 10));
         });
  // One slope serves every channel.
  expect(Unary{.function = kPrelu, .byteSlopes = {-300}, .positive = 3000, .shift = 10},
         [&](int64_t x, int) {
           const int64_t d = x - kInZero;
           return clampByte(kOutZero + (((d < 0 ? -300 * d : d * 3000) + 512) >> 10));
         });
  // A stored shift past the width of any product takes every difference to 0, rounding included.
  for (const int32_t shift : {63, (1 << 24) + 11}) {
    expect(Unary{.function = kPrelu, .byteSlopes = slopes, .positive = 3000, .shift = shift},
           [](int64_t, int) { return kOutZero; });
  }

  const int32_t a = 900;
  const int32_t g = 300;
  const int32_t t = 12;
  expect(Unary{.function = kHardSwish, .scale = a, .gate = g, .shift = t}, [&](int64_t x, int) {
    const int64_t d = x - kInZero;
    const int64_t gate = std::clamp<int64_t>((1 << (t - 1)) + d * g, 0, 1 << t);
    return clampByte(((gate * (d * a) + (int64_t{1} << (2 * t - 1))) >> (2 * t)) + kOutZero);
  });
  // Stored words at the end of int32, as only a damaged model holds them: the product passes 64
  // bits and still rounds as the formula says.
  const int32_t wide = std::numeric_limits<int32_t>::max();
  expect(Unary{.function = kHardSwish, .scale = wide, .gate = wide, .shift = 30},
         [&](int64_t x, int) {
           const __int128 d = x - kInZero;
           const __int128 gate =
               std::clamp<__int128>((__int128{1} << 29) + d * wide, 0, __int128{1} << 30);
           const __int128 sum = (gate * (d * wide) + (__int128{1} << 59)) >> 60;
           return clampByte(static_cast<int64_t>(std::clamp<__int128>(sum, INT16_MIN, INT16_MAX)) +
                            kOutZero);
         });

  std::array<uint8_t, 256> table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 37 + 11);
  for (const UnaryFunction function : {kSigmoid, kTanh}) {
    expect(Unary{.function = function, .table = table}, [&](int64_t x, int) { return table[x]; });
  }
}

TEST(UnaryBytes, ReluOfUnitScaleKeepsTheUpperHalf) {
  writer::Graph graph;
  const writer::Format format{.scale = 1.0F, .zeroPoint = 128};
  graph.output(graph.add(Unary{}, graph.input({1, 1, 1, 256}, format), format));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{everyByte({1, 1, 1, 256})}), Result::kOk);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(net.outputs()[0].values[x], std::max(x, 128));
}

// Scales from a damaged model: a ratio that no int32 holds saturates, and a NaN one multiplies
// by 0 rather than reaching an undefined conversion.
TEST(UnaryBytes, ReluMultiplierOfExtremeScales) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float inScale, outScale;
    int32_t multiplier;
  } cases[] = {
      {1.0F, 1.0F, 1 << 22},
      {1e30F, 1.0F, std::numeric_limits<int32_t>::max()},
      {-1e30F, 1.0F, std::numeric_limits<int32_t>::min()},
      {nan, 1.0F, 0},
      {1.0F, nan, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ByteRelu::of(c.inScale, 0, c.outScale, 0).multiplier, c.multiplier)
        << c.inScale << " over " << c.outScale;
  }
}

// Float slopes as short as they come, which the writer would refuse.
struct ShortPrelu : Unary {
  void bindCpu(writer::Node& node) const {
    node.chooseCpuEnv();
    node.addChannelParam(slopes, static_cast<int>(slopes.size()));
  }
};

TEST(UnaryBytes, PreluNeedsASlopeForEachChannel) {
  writer::Graph graph;
  graph.output(graph.add(Unary{.function = kPrelu, .byteSlopes = {1, 2}}, graph.input(kDims)));
  EXPECT_EQ(LiveNet(graph, bytes()).run(std::vector{everyByte(kDims)}), Result::kBadArgument);
  const ShortPrelu floats{{.function = kPrelu, .slopes = {0.5F, 2.0F}}};
  EXPECT_EQ(resultOf(graphOf(floats, {kDims})), Result::kBadArgument);
}

// A ratio of scales that is no power of two leaves a fraction, which rounds half up.
TEST(UnaryBytes, ReluRoundsTheRescaledValueHalfUp) {
  writer::Graph graph;
  const Dims dims{1, 1, 1, 256};
  graph.output(graph.add(Unary{}, graph.input(dims, {.scale = 0.75F, .zeroPoint = 0}),
                         {.scale = 1.0F, .zeroPoint = 0}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{everyByte(dims)}), Result::kOk);
  for (int x = 0; x < 256; ++x) {
    EXPECT_EQ(net.outputs()[0].values[x], std::floor(0.75 * x + 0.5)) << x;
  }
}

}  // namespace
}  // namespace zephyl::nn::test
