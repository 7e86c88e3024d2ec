// The bilinear resize layer and its CPU OpEnv.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "netwriter/ops/resample.h"
#include "nn/core/containers.h"
#include "nn/cpukernels/bilinear.h"
#include "nn/ops/resample/resize_bilinear_cpu.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::ResizeBilinear;
using Env = QenN_ResizeBilinearCpuEnv;
using Layer = QenN_ResizeBilinearLayer;

writer::Graph byteGraph(const ResizeBilinear& resize, const std::vector<Dims>& sizes) {
  const writer::Format bytes{.dataType = QenN_DataType::kUint8};
  writer::Graph graph;
  std::vector<writer::Value> inputs;
  for (const Dims& size : sizes) inputs.push_back(graph.input(size, bytes));
  graph.output(graph.add(resize, inputs, bytes));
  return graph;
}

Env& envOf(const LiveNet& net) {
  return (*net.handle())[net.middleLayer<Layer>().base.env.as<Env>()];
}

// The resize written out: one axis's source positions, and the blends in their order of rounding.
struct AxisTap {
  int first;
  int second;
  float weight;
};

std::vector<AxisTap> axisTaps(int in, int out, const ResizeBilinear& resize) {
  const int a = resize.alignCorners && out >= 2 ? 1 : 0;
  const float scale = static_cast<float>(in - a) / static_cast<float>(out - a);
  std::vector<AxisTap> taps;
  for (int d = 0; d < out; ++d) {
    const auto position = static_cast<float>(d);
    const float source =
        resize.halfPixel ? std::fma(position + 0.5F, scale, -0.5F) : position * scale;
    const float whole = std::floor(source);
    const int i = static_cast<int>(whole);
    // Both indices stay inside: with both flags, shrinking passes the last source position.
    taps.push_back({std::clamp(i, 0, in - 1), std::clamp(i + 1, 0, in - 1), source - whole});
  }
  return taps;
}

Array resizeModel(const Array& input, const ResizeBilinear& resize, const Dims& output,
                  bool bytes) {
  const std::vector<AxisTap> columns = axisTaps(input.dims.w, output.w, resize);
  const std::vector<AxisTap> rows = axisTaps(input.dims.h, output.h, resize);
  return generate(output, [&](const Dims& p) -> double {
    const AxisTap& x = columns[p.w];
    const AxisTap& y = rows[p.h];
    const auto at = [&](int row, int column) { return input.at(p.n, p.c, row, column); };
    if (bytes) {
      const auto wx = static_cast<int32_t>(x.weight * 1024);
      const auto wy = static_cast<int32_t>(y.weight * 1024);
      const auto tl = static_cast<int32_t>(at(y.first, x.first));
      const auto tr = static_cast<int32_t>(at(y.first, x.second));
      const auto bl = static_cast<int32_t>(at(y.second, x.first));
      const auto br = static_cast<int32_t>(at(y.second, x.second));
      const int32_t top = tl * 1024 + (tr - tl) * wx;
      const int32_t bottom = bl * 1024 + (br - bl) * wx;
      return std::clamp((top * 1024 + (bottom - top) * wy + 524288) >> 20, 0, 255);
    }
    const auto tl = static_cast<float>(at(y.first, x.first));
    const auto tr = static_cast<float>(at(y.first, x.second));
    const auto bl = static_cast<float>(at(y.second, x.first));
    const auto br = static_cast<float>(at(y.second, x.second));
    const float top = std::fma(tr - tl, x.weight, tl);
    return std::fma(std::fma(br - bl, x.weight, bl - top), y.weight, top);
  });
}

TEST(CpuResize, MatchesTheFormulaWithEveryPairOfFlags) {
  // Enlarging, the same size, more than one strip, and shrinking, which with both flags set
  // passes the last source position.
  const Dims input{2, 3, 9, 13};
  for (const auto& [height, width] : {std::pair{20, 31}, {9, 13}, {2, 517}, {2, 3}}) {
    for (const int flags : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << height << " x " << width << ", flags " << flags);
      const ResizeBilinear resize{.height = height,
                                  .width = width,
                                  .alignCorners = (flags & 1) != 0,
                                  .halfPixel = (flags & 2) != 0};
      const writer::Graph floatGraph = graphOf(resize, {input});
      // Each axis's weight is a float position less its floor, off by up to 2^-24 of the source
      // extent, and meets a step between neighbours of up to twice the peak: the bound beyond the
      // CPU's own. The float model below holds the result to the bit.
      const double weightError = 2.0 * (input.h + input.w) * 0x1p-24;
      expectMatchesReference(
          floatGraph,
          {.backends = onCpu(), .toleranceFactor = 1.0 + weightError / cpuFloat().tolerance});
      const Dims output{input.n, input.c, height, width};
      const Array floats = generate(
          input, [](const Dims& p) { return ((p.w * 37 + p.h * 11 + p.c * 5 + p.n) % 29) / 7.0; });
      LiveNet floatNet(floatGraph);
      ASSERT_EQ(floatNet.run({&floats, 1}), Result::kOk);
      expectClose(floatNet.outputs()[0], resizeModel(floats, resize, output, false), 0.0);

      const Array bytes = generate(
          input, [](const Dims& p) { return (p.w * 97 + p.h * 53 + p.c * 11 + p.n) % 256; });
      const writer::Graph graph = byteGraph(resize, {input});
      LiveNet net(graph);
      ASSERT_EQ(net.run({&bytes, 1}), Result::kOk);
      // Half a count of rounding, and a quarter for each truncated weight.
      const Array expected = evaluate(graph, {&bytes, 1})[0];
      for (size_t i = 0; i < expected.values.size(); ++i) {
        ASSERT_NEAR(net.outputs()[0].values[i], expected.values[i], 1.0);
      }
      expectClose(net.outputs()[0], resizeModel(bytes, resize, output, true), 0.0);
    }
  }
}

// Only bytes may end one pixel wide or high; the corners then do not count as ends of the axis.
TEST(CpuResize, BytesToASingleColumnOrRow) {
  const Dims input{1, 2, 3, 5};
  const Array bytes =
      generate(input, [](const Dims& p) { return (p.w * 41 + p.h * 67 + p.c) % 256; });
  for (const auto& [height, width] : {std::pair{1, 4}, {4, 1}, {1, 1}}) {
    for (const int flags : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << height << " x " << width << ", flags " << flags);
      const ResizeBilinear resize{.height = height,
                                  .width = width,
                                  .alignCorners = (flags & 1) != 0,
                                  .halfPixel = (flags & 2) != 0};
      LiveNet net(byteGraph(resize, {input}));
      ASSERT_EQ(net.run({&bytes, 1}), Result::kOk);
      expectClose(net.outputs()[0], resizeModel(bytes, resize, {1, 2, height, width}, true), 0.0);
    }
  }
}

TEST(CpuResize, BytesUseTruncatedWeightsAndRoundHalfUp) {
  const auto enlarge = [](bool alignCorners, bool halfPixel) {
    Array row({1, 1, 1, 2});
    row.values = {0, 255};
    LiveNet net(
        byteGraph({.height = 1, .width = 4, .alignCorners = alignCorners, .halfPixel = halfPixel},
                  {row.dims}));
    EXPECT_EQ(net.run({&row, 1}), Result::kOk);
    const auto* table = net.handle()->at<QenN_BilinearTap<int32_t>>(envOf(net).builtTable);
    return std::pair{net.outputs().at(0).values, table[2].weight};
  };
  using Row = std::vector<double>;
  EXPECT_EQ(enlarge(false, false), std::pair(Row{0, 128, 255, 255}, 0));
  EXPECT_EQ(enlarge(false, true), std::pair(Row{0, 64, 191, 255}, 768));
  EXPECT_EQ(enlarge(true, false), std::pair(Row{0, 85, 170, 255}, 682));
  EXPECT_EQ(enlarge(true, true), std::pair(Row{0, 0, 85, 170}, 341));
}

TEST(CpuResize, SizesFromDivisorsAndFromASecondInput) {
  expectMatchesReference(graphOf(ResizeBilinear{.halfPixel = true}, {{1, 2, 8, 8}}),
                         {.backends = onCpu(), .reshapeTo = {{1, 2, 5, 7}}});
  expectMatchesReference(graphOf(ResizeBilinear{.factor = 1.0F / 3}, {{1, 2, 10, 14}}),
                         {.backends = onCpu()});
  expectMatchesReference(graphOf(ResizeBilinear{}, {{1, 2, 4, 5}, {1, 2, 7, 6}}),
                         {.backends = onCpu()});
}

// The output's size: from a second input, else the fixed size when either side is set, else the
// divisors, each a single-precision quotient truncated. A stored depth of 0 stands for 1; a side
// that would be empty is refused, also where divisors are set beside a fixed size.
TEST(CpuResize, TheShapeRuleTakesEachFormOfSize) {
  const auto stored = [](int32_t height, int32_t width, std::array<float, 3> divisors,
                         int32_t depth) {
    return BareLayer<Layer>{[=](Layer& layer) {
      layer.outputHeight = height;
      layer.outputWidth = width;
      layer.heightDivisor = divisors[0];
      layer.widthDivisor = divisors[1];
      layer.depthDivisor = divisors[2];
      layer.outputDepth = depth;
    }};
  };
  const struct {
    BareLayer<Layer> layer;
    std::vector<Dims> inputs;
    Dims output;
  } cases[] = {
      {stored(0, 0, {0.5F, 0.5F, 0.0F}, 0), {{1, 8, 72, 72}}, {1, 8, 144, 144}},
      {stored(96, 96, {3.0F, 3.0F, 3.0F}, 0), {{1, 18, 48, 48}}, {1, 18, 96, 96}},
      {stored(5, 6, {}, 3), {{2, 3, 4, 4}}, {2, 3, 5, 6, 3}},
      {stored(0, 0, {3.0F, 2.5F, 0.5F}, 7), {{2, 3, 10, 7, 3}}, {2, 3, 3, 2, 6}},
      {stored(9, 9, {}, 0), {{1, 3, 4, 5}, {2, 4, 6, 11}}, {2, 4, 6, 11}},
      {stored(9, 9, {}, 2), {{1, 3, 4, 5}, {2, 4, 6, 11}}, {2, 4, 6, 11, 2}},
  };
  for (const auto& [layer, inputs, output] : cases) {
    EXPECT_EQ(Described<Layer>(layer, inputs).output(), output) << output.h << " x " << output.w;
  }
  for (const BareLayer<Layer>& empty :
       {stored(0, 7, {}, 0), stored(0, 7, {2.0F, 2.0F, 0.0F}, 0),
        stored(0, 0, {0.0F, 2.0F, 0.0F}, 0), stored(0, 0, {4.0F, 8.0F, 0}, 0)}) {
    EXPECT_EQ(shapeResult(empty, {{1, 2, 10, 7}}), Result::kBadArgument);
  }
}

TEST(CpuResize, AStoredTableTakesThePlaceOfTheBuiltOne) {
  const writer::Graph graph = graphOf(ResizeBilinear{.halfPixel = true}, {{1, 2, 4, 4}});
  const std::vector<Array> inputs = randomInputs(graph);
  writer::Model model = write(graph);
  constexpr uint32_t kSpareBytes = 256;
  const auto spare = static_cast<uint32_t>(model.params.size()) + kOffsetBias;
  model.params.resize(model.params.size() + kSpareBytes);
  reinterpret_cast<QenN_Net*>(model.image.data())->paramSize += kSpareBytes;

  LiveNet net(std::move(model));
  ASSERT_EQ(net.run(inputs), Result::kOk);
  envOf(net).builtTable = {};
  EXPECT_EQ(net.run(inputs), Result::kNoMemory);

  QenN_Net& image = *net.handle();
  const QenN_Layer& layer = net.middleLayer<QenN_Layer>();
  ASSERT_TRUE(QenN_RangeList_Init(image, image.paramRanges, spare, kSpareBytes));
  ASSERT_EQ(mf_QenN_ResizeBilinear_BuildFloatTable(image, layer.env, image.refTo(layer)),
            Result::kOk);
  EXPECT_EQ(image.at<QenN_BilinearTap<float>>(envOf(net).storedTable)->weight, 0.75F);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  expectClose(net.outputs()[0], evaluate(graph, inputs)[0], 1e-6);
  EXPECT_EQ(mf_QenN_ResizeBilinear_BuildFloatTable(image, layer.env, image.refTo(layer)),
            Result::kNoMemory);

  // A stored table is outside input: a tap past the input, a weight beyond one, or a table that
  // runs out of the param block gives 2 with nothing written.
  auto* taps = image.at<QenN_BilinearTap<float>>(envOf(net).storedTable);
  const QenN_BilinearTap<float> kept = taps[7];  // the last row's
  for (const auto& damage : std::vector<std::function<void()>>{
           [&] { taps[7].second = 4; }, [&] { taps[7].first = 4; },
           [&] { taps[7].first = UINT32_MAX; }, [&] { taps[7].weight = 1.5F; },
           [&] { taps[7].weight = std::nanf(""); },
           [&] { envOf(net).storedTable.biased = image.paramSize + kOffsetBias - 8; }}) {
    const ParamOffset table = envOf(net).storedTable;
    damage();
    EXPECT_EQ(net.run(inputs), Result::kBadArgument);
    EXPECT_TRUE(net.outputsUntouched());
    taps[7] = kept;
    envOf(net).storedTable = table;
  }
  // The last row of the input and a weight of exactly one are still inside.
  taps[7] = {3, 3, 1.0F};
  EXPECT_EQ(net.run(inputs), Result::kOk);
  taps[7] = kept;
  ASSERT_EQ(net.run(inputs), Result::kOk);
}

// The table built into the param area rounds (x + 0.5) x ratio before it subtracts 0.5: from 2
// columns to 6 half-pixel ones, column 1 lies exactly on column 0 (a fused form would give
// 1.49e-8) and column 3 at 0.666666746 (fused: 0.666666687).
TEST(CpuResize, TheStoredFloatTableRoundsTheProductFirst) {
  const writer::Graph graph =
      graphOf(ResizeBilinear{.height = 6, .width = 6, .halfPixel = true}, {{1, 1, 2, 2}});
  writer::Model model = write(graph);
  constexpr uint32_t kSpareBytes = 256;
  const auto spare = static_cast<uint32_t>(model.params.size()) + kOffsetBias;
  model.params.resize(model.params.size() + kSpareBytes);
  reinterpret_cast<QenN_Net*>(model.image.data())->paramSize += kSpareBytes;
  LiveNet net(std::move(model));
  QenN_Net& image = *net.handle();
  const QenN_Layer& layer = net.middleLayer<QenN_Layer>();
  ASSERT_TRUE(QenN_RangeList_Init(image, image.paramRanges, spare, kSpareBytes));
  ASSERT_EQ(mf_QenN_ResizeBilinear_BuildFloatTable(image, layer.env, image.refTo(layer)),
            Result::kOk);
  const auto* taps = image.at<QenN_BilinearTap<float>>(envOf(net).storedTable);
  EXPECT_EQ(taps[1].first, 0U);
  EXPECT_EQ(taps[1].second, 1U);
  EXPECT_EQ(taps[1].weight, 0.0F);
  EXPECT_EQ(taps[3].weight, 0.666666746F);
  EXPECT_EQ(taps[6 + 3].weight, 0.666666746F);  // the rows follow the columns
}

// Each message of a failure, in the order in which the levels of the forward print them.
void expectLinesInOrder(const std::string& printed, const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t at = printed.find(line, from);
    ASSERT_NE(at, std::string::npos) << "no \"" << line << "\" after byte " << from << " of\n"
                                     << printed;
    from = at + line.size();
  }
}

// A stored table of byte weights in Q10 is used as stored, and refused with a weight past 1024.
TEST(CpuResize, AStoredByteTableHoldsWeightsUpToOne) {
  const Dims input{1, 2, 4, 4};
  const writer::Graph graph = byteGraph({.height = 5, .width = 7, .halfPixel = true}, {input});
  const Array bytes =
      generate(input, [](const Dims& p) { return (p.w * 97 + p.h * 53 + p.c * 11) % 256; });
  constexpr uint32_t kTaps = 5 + 7;
  constexpr uint32_t kBytes = kTaps * sizeof(QenN_BilinearTap<int32_t>);
  writer::Model model = write(graph);
  const auto spare = static_cast<uint32_t>(model.params.size()) + kOffsetBias;
  model.params.resize(model.params.size() + kBytes);
  reinterpret_cast<QenN_Net*>(model.image.data())->paramSize += kBytes;

  LiveNet net(std::move(model));
  ASSERT_EQ(net.run({&bytes, 1}), Result::kOk);
  const Array built = net.outputs()[0];
  QenN_Net& image = *net.handle();
  Env& env = envOf(net);
  const auto* builtTaps = image.at<QenN_BilinearTap<int32_t>>(env.builtTable);
  env.storedTable = ParamOffset{spare};
  auto* taps = image.at<QenN_BilinearTap<int32_t>>(env.storedTable);
  std::copy_n(builtTaps, kTaps, taps);
  env.builtTable = {};
  ASSERT_EQ(net.run({&bytes, 1}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values, built.values);

  // The last row's tap: from its last source row alone at full weight, then beyond one or below 0.
  const QenN_BilinearTap<int32_t> kept = taps[kTaps - 1];
  taps[kTaps - 1] = {3, 3, 1024};
  EXPECT_EQ(net.run({&bytes, 1}), Result::kOk);
  for (const int32_t weight : {1025, -1}) {
    taps[kTaps - 1].weight = weight;
    EXPECT_EQ(net.run({&bytes, 1}), Result::kBadArgument) << weight;
  }
  taps[kTaps - 1] = kept;
  ASSERT_EQ(net.run({&bytes, 1}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values, built.values);
}

TEST(CpuResize, Failures) {
  const Dims input{2, 3, 4, 4};
  EXPECT_EQ(shapeResult(ResizeBilinear{}, {input, input, input}), Result::kBadArgument);
  for (const auto& [height, width] : {std::pair{1, 4}, {4, 1}}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(resultOf(graphOf(ResizeBilinear{.height = height, .width = width}, {input})),
              Result::kBadArgument);
    expectLinesInOrder(
        testing::internal::GetCapturedStdout(),
        {"[ERROR] Output Image Size Err: " + std::to_string(height) + " " + std::to_string(width) +
             " \n",
         "Error: mf_QenN_ResizeBilinear_Neon_FL.", "Error: mf_QenN_Neon_ResizeBilinear_Run_FL.",
         "Error: mf_QenN_ResizeBilinear_FLOAT_Neon_OpEnv."});
  }
  for (const Dims& other : {Dims{3, 3, 5, 5}, Dims{2, 4, 5, 5}}) {
    EXPECT_EQ(resultOf(graphOf(ResizeBilinear{}, {input, other})), Result::kBadArgument);
    const Array zeros[] = {Array(input), Array(other)};
    testing::internal::CaptureStdout();
    EXPECT_EQ(LiveNet(byteGraph({}, {input, other})).run(zeros), Result::kBadArgument);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (other.n != input.n) {
      expectLinesInOrder(printed, {"Error: The batch size of input and output is not equal.",
                                   "Error: mf_QenN_ResizeBilinear_Quant_Neon_U8."});
    }
  }

  const writer::Graph graph = graphOf(ResizeBilinear{}, {input});
  LiveNet net(graph);
  envOf(net).builtTable.biased = net.handle()->workspaceSize;
  EXPECT_EQ(net.run(randomInputs(graph)), Result::kNoMemory);
}

}  // namespace
}  // namespace zephyl::nn::test
