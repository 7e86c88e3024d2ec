#include "netwriter/ops/conv3d.h"

#include <gmock/gmock.h>

#include <climits>
#include <cstdint>

#include "nn/ops/volume/conv3d_cpu.h"
#include "nn/ops/volume/conv3d_paths.h"
#include "nn/ops/volume/winograd3d.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Conv3D;
using enum Conv3DPacking;

constexpr QenN_PadType kPadTypes[] = {QenN_PadType::kConstant, QenN_PadType::kReplicate,
                                      QenN_PadType::kReflect, QenN_PadType::kSymmetric};

// A layer of the case's shape with random weights, bias and slopes.
struct Case {
  Conv3DPacking packing;
  Extent3 kernel{3, 3, 3};
  Extent3 stride{1, 1, 1};
  Extent3 dilation{1, 1, 1};
  int inputs = 5;
  int outputs = 6;
  int groups = 1;
  Pads3 pads{{1, 1}, {1, 1}, {1, 1}};
  bool bias = true;
};

// Odd sizes throughout, and a batch of two. Pads reach past the data in several cases.
const Case kCases[] = {
    {.packing = kSlide},
    {.packing = kSlide, .pads = {{0, 0}, {0, 0}, {0, 0}}, .bias = false},
    {.packing = kTile, .inputs = 6, .outputs = 5},
    {.packing = kTile, .stride = {2, 2, 2}, .pads = {{3, 4}, {1, 0}, {2, 2}}},
    {.packing = kTile,
     .kernel = {2, 3, 5},
     .stride = {1, 2, 1},
     .dilation = {2, 1, 2},
     .inputs = 6,
     .outputs = 6,
     .groups = 2,
     .bias = false},
    {.packing = kTile,
     .kernel = {3, 1, 3},
     .inputs = 6,
     .outputs = 6,
     .groups = 6,
     .pads = {{4, 4}, {0, 2}, {5, 1}}},
    // As many groups as inputs but twice the outputs: grouped, not depthwise.
    {.packing = kTile, .inputs = 6, .outputs = 12, .groups = 6},
    {.packing = kWinograd},
    {.packing = kWinograd, .inputs = 6, .outputs = 5, .pads = {{4, 3}, {0, 0}, {6, 5}}},
    // 8-bit kernels pair their inputs: an odd count, and outputs past the widest vector's share.
    {.packing = kWinograd, .inputs = 7, .outputs = 11, .pads = {{1, 2}, {2, 1}, {0, 0}}},
    {.packing = kColumns, .kernel = {2, 3, 2}, .stride = {2, 1, 2}, .dilation = {1, 2, 1}},
    {.packing = kColumns, .kernel = {1, 1, 1}, .pads = {{0, 0}, {0, 0}, {0, 0}}},
    // A table's 3x3x3 kernels matched in every word: deeper, and dilated along W alone.
    {.packing = kTile, .kernel = {5, 3, 3}, .inputs = 2, .pads = {{2, 2}, {1, 1}, {1, 1}}},
    {.packing = kTile, .dilation = {1, 1, 2}},
    // Depthwise 3x3x3 of stride 1: the general depthwise kernel, not the table's.
    {.packing = kTile, .inputs = 5, .outputs = 5, .groups = 5},
    // A 1x1x1 kernel with pads builds its columns; a W stride and dilation of 2 with one pad
    // before puts the pad value in the first column of each row.
    {.packing = kColumns, .kernel = {1, 1, 1}, .pads = {{0, 1}, {1, 0}, {0, 0}}},
    {.packing = kColumns,
     .kernel = {1, 2, 3},
     .stride = {1, 1, 2},
     .dilation = {1, 1, 2},
     .pads = {{0, 0}, {0, 1}, {1, 0}}},
};

const Dims kInput = {2, 5, 7, 9, 3};  // N, C, H, W, D

Conv3D layerOf(const Case& c, QenN_PadType type, uint32_t seed) {
  const int taps = c.kernel.volume();
  const auto count = static_cast<size_t>(c.outputs * (c.inputs / c.groups) * taps);
  return Conv3D{.outputs = c.outputs,
                .kernel = c.kernel,
                .stride = c.stride,
                .dilation = c.dilation,
                .groups = c.groups,
                .pads = c.pads,
                .padType = type,
                .padValue = 0.375F,
                .weights = randomValues(count, seed),
                .bias = c.bias ? randomValues(static_cast<size_t>(c.outputs), seed + 1)
                               : std::vector<float>{},
                .slopes = randomValues(static_cast<size_t>(c.outputs), seed + 2),
                .packing = c.packing};
}

Dims inputOf(const Case& c) {
  Dims dims = kInput;
  dims.c = c.inputs;
  return dims;
}

TEST(Conv3DFloat, MatchesTheReferenceInEveryWay) {
  uint32_t seed = 1;
  for (const Case& c : kCases) {
    for (const QenN_PadType type : kPadTypes) {
      for (const Activation activation : kActivations) {
        SCOPED_TRACE(testing::Message()
                     << "packing " << toInt(c.packing) << ", pad type " << toInt(type)
                     << ", activation " << toInt(activation) << ", groups " << c.groups);
        Conv3D conv = layerOf(c, type, ++seed);
        conv.activation = activation;
        Dims smaller = inputOf(c);
        smaller.n = 1;
        smaller.w -= 2;
        expectMatchesReference(graphOf(conv, {inputOf(c)}),
                               {.backends = {cpuFloat()}, .reshapeTo = {smaller}});
      }
    }
  }
}

// The stored pad type word by the image's codes, 0 constant, 1 replicate, 2 reflect and
// 3 symmetric, on the row 1, 2, 3 with two pads on each side, through a 1x1x1 kernel of 1; two
// slices alike.
TEST(Conv3DFloat, PadTypeWordsKeepTheirStoredMeaning) {
  const Dims row{1, 1, 1, 3, 2};
  Array input(row);
  input.values = {1, 2, 3, 1, 2, 3};
  const struct {
    uint32_t word;
    std::vector<double> expected;
  } kCases[] = {
      {0, {9, 9, 1, 2, 3, 9, 9}},
      {1, {1, 1, 1, 2, 3, 3, 3}},
      {2, {3, 2, 1, 2, 3, 2, 1}},
      {3, {2, 1, 1, 2, 3, 3, 2}},
  };
  for (const Conv3DPacking packing : {kTile, kColumns}) {
    for (const auto& [word, expected] : kCases) {
      SCOPED_TRACE(testing::Message() << "packing " << toInt(packing) << ", word " << word);
      const Conv3D conv{.kernel = {1, 1, 1},
                        .pads = {{0, 0}, {0, 0}, {2, 2}},
                        .padValue = 9.0F,
                        .weights = {1.0F},
                        .packing = packing};
      writer::Model model = write(graphOf(conv, {row}), {});
      storedOp<QenN_Conv3DLayer>(model).layer.pad_type = word;
      LiveNet net(std::move(model));
      ASSERT_EQ(net.run({&input, 1}), Result::kOk);
      std::vector<double> slices = expected;
      slices.insert(slices.end(), expected.begin(), expected.end());
      EXPECT_EQ(net.outputs()[0].values, slices);
    }
  }
}

const writer::Format kBytes = {.dataType = QenN_DataType::kUint8, .zeroPoint = 121};
const writer::Format kByteOutput = {.dataType = QenN_DataType::kUint8, .zeroPoint = 97};

Conv3D quantizedOf(const Case& c, QenN_PadType type, uint32_t seed) {
  Conv3D conv = layerOf(c, type, seed);
  writer::QuantizedConv3D q{.weightZeroPoint = 131,
                            .inputZeroPoint = kBytes.zeroPoint,
                            .outputZeroPoint = kByteOutput.zeroPoint,
                            .multiplier = 1 << 20,
                            .shift = 27};
  for (const float w : conv.weights) q.weights.push_back(static_cast<uint8_t>(131 + w * 124));
  for (const float b : conv.bias) q.bias.push_back(static_cast<int32_t>(b * 20000));
  conv.padValue = 100;  // apart from the input zero point, so that border bytes count
  conv.weights.clear();
  conv.bias.clear();
  conv.quantized = q;
  return conv;
}

writer::Graph byteGraph(const Conv3D& conv, const Dims& input) {
  writer::Graph graph;
  graph.output(graph.add(conv, graph.input(input, kBytes), kByteOutput));
  return graph;
}

Array byteInput(const Dims& dims, uint32_t seed) {
  Array input = randomArray(dims, seed);
  for (double& value : input.values) value = std::round(127.5 + 127.5 * value);
  return input;
}

TEST(Conv3DBytes, GivesTheIntegerSumsExactly) {
  // 8-bit slides also have a kernel of strides 1, 2, 2, which float layers refuse.
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  cases.push_back({.packing = kSlide, .stride = {1, 2, 2}});
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (const QenN_PadType type : kPadTypes) {
      SCOPED_TRACE(testing::Message() << "packing " << toInt(c.packing) << ", pad type "
                                      << toInt(type) << ", groups " << c.groups);
      const Conv3D conv = quantizedOf(c, type, ++seed);
      const writer::Graph graph = byteGraph(conv, inputOf(c));
      const Array input = byteInput(inputOf(c), seed);
      LiveNet net(graph);
      ASSERT_EQ(net.run({&input, 1}), Result::kOk);
      const std::vector<Array> expected = evaluate(graph, {&input, 1});
      ASSERT_EQ(net.outputs()[0].dims, expected[0].dims);
      EXPECT_EQ(net.outputs()[0].values, expected[0].values);
    }
  }
  // Strides 2, 2, 2 have no slide kernel.
  const Case strided{.packing = kSlide, .stride = {2, 2, 2}};
  LiveNet net(byteGraph(quantizedOf(strided, kPadTypes[0], 3), inputOf(strided)));
  testing::internal::CaptureStdout();
  EXPECT_EQ(net.run(std::array{byteInput(inputOf(strided), 3)}), Result::kBadArgument);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("Don't have match implement in SLIDEW"));
}

// Every way counts all of its scratch: exactly the need passes, one byte less is refused before
// anything is written.
TEST(Conv3DWorkspace, ExactlyTheNeedIsEnough) {
  for (const Case& c : kCases) {
    for (const bool bytes : {false, true}) {
      SCOPED_TRACE(testing::Message() << "packing " << toInt(c.packing) << (bytes ? " 8-bit" : ""));
      const writer::Graph graph = bytes ? byteGraph(quantizedOf(c, kPadTypes[2], 3), inputOf(c))
                                        : graphOf(layerOf(c, kPadTypes[2], 3), {inputOf(c)});
      LiveNet net(graph);
      auto& env = net.middleEnv<QenN_Conv3DCpuEnv>();
      const std::vector<Array> input = {bytes ? byteInput(inputOf(c), 5)
                                              : randomArray(inputOf(c), 5)};
      if (env.workspace_bytes == 0) {
        EXPECT_EQ(net.run(input), Result::kOk);
        continue;
      }
      const uint32_t need = env.workspace_bytes;
      env.workspace_bytes = need - 1;
      testing::internal::CaptureStdout();
      EXPECT_EQ(net.run(input), Result::kBadArgument);
      EXPECT_THAT(testing::internal::GetCapturedStdout(),
                  testing::HasSubstr("Prepare Memory is not match"));
      env.workspace_bytes = need;
      EXPECT_EQ(net.run(input), Result::kOk);
    }
  }
}

TEST(Conv3DShape, RefusesWhatCannotBeComputed) {
  const Dims input = {1, 2, 5, 5, 5};
  const auto shape = [&](Conv3D conv) {
    conv.weights.assign(static_cast<size_t>(conv.outputs * 2 * conv.kernel.volume()), 0.5F);
    return shapeResult(conv, {input});
  };
  EXPECT_EQ(shape({.stride = {0, 1, 1}}), Result::kBadArgument);
  EXPECT_EQ(shape({.stride = {1, 1, 1}, .padMode = PadMode::kSame, .packing = kTile}), Result::kOk);
  EXPECT_EQ(shape({.kernel = {3, 0, 3}}), Result::kBadArgument);
  EXPECT_EQ(shape({.dilation = {1, 1, 0}}), Result::kBadArgument);
  EXPECT_EQ(shape({.kernel = {7, 3, 3}}), Result::kBadArgument);
  // A window that misses the padded depth by one position, and one that fits it exactly once.
  EXPECT_EQ(shape({.kernel = {6, 3, 3}, .stride = {2, 1, 1}}), Result::kBadArgument);
  EXPECT_EQ(shape({.kernel = {5, 3, 3}, .stride = {2, 1, 1}}), Result::kOk);
  EXPECT_EQ(shape({.padMode = PadMode{4}}), Result::kBadArgument);
  EXPECT_EQ(shape({.stride = {1, 0, 1}, .padMode = PadMode::kSame}), Result::kBadArgument);
  // VALID drops the stored pads.
  const writer::Graph valid = graphOf(Conv3D{.padMode = PadMode::kValid,
                                             .pads = {{1, 1}, {1, 1}, {1, 1}},
                                             .weights = std::vector<float>(27, 0.5F)},
                                      {input});
  EXPECT_EQ(valid.middle()[0].outputs[0].dims, (Dims{1, 1, 3, 3, 3}));
  // SAME by each axis's own stride and dilation: W of 4 by 2 wants pads 0 and 1, D of 4 at
  // dilation 2 wants 2 and 2.
  const writer::Graph axes = graphOf(Conv3D{.stride = {1, 1, 2},
                                            .dilation = {2, 1, 1},
                                            .padMode = PadMode::kSame,
                                            .weights = std::vector<float>(27, 0.5F)},
                                     {{1, 1, 4, 4, 4}});
  EXPECT_EQ(axes.middle()[0].outputs[0].dims, (Dims{1, 1, 4, 2, 4}));
  const LiveNet axesNet(axes);
  const auto& axesLayer = axesNet.middleLayer<QenN_Conv3DLayer>();
  EXPECT_EQ(std::pair(axesLayer.pad_w_begin, axesLayer.pad_w_end), std::pair(0, 1));
  EXPECT_EQ(std::pair(axesLayer.pad_d_begin, axesLayer.pad_d_end), std::pair(2, 2));

  // SAME: L 5, stride 2, kernel 3 pads 1 and 1; L 4 pads 0 and 1.
  const writer::Graph same = graphOf(
      Conv3D{
          .stride = {2, 2, 2}, .padMode = PadMode::kSame, .weights = std::vector<float>(27, 0.5F)},
      {{1, 1, 4, 5, 5}});
  EXPECT_EQ(same.middle()[0].outputs[0].dims, (Dims{1, 1, 2, 3, 3}));
  // The odd pad goes behind.
  const LiveNet net(same);
  const auto& layer = net.middleLayer<QenN_Conv3DLayer>();
  EXPECT_EQ(layer.pad_h_begin, 0);
  EXPECT_EQ(layer.pad_h_end, 1);
  EXPECT_EQ(layer.pad_w_begin, 1);
  EXPECT_EQ(layer.pad_d_end, 1);
}

TEST(Conv3DForward, RefusesLayersThatAWayCannotRun) {
  const auto resultFor = [](Case c, auto change) {
    Conv3D conv = layerOf(c, QenN_PadType::kConstant, 9);
    change(conv);
    testing::internal::CaptureStdout();
    const Result result = resultOf(graphOf(conv, {inputOf(c)}));
    testing::internal::GetCapturedStdout();
    return result;
  };
  const auto none = [](Conv3D&) {};
  for (const Conv3DPacking packing : {kSlide, kWinograd, kColumns}) {
    EXPECT_EQ(resultFor({.packing = packing, .inputs = 6, .outputs = 6, .groups = 2}, none),
              Result::kUnsupported);
  }
  EXPECT_EQ(resultFor({.packing = kWinograd, .kernel = {3, 3, 2}}, none), Result::kUnsupported);
  EXPECT_EQ(resultFor({.packing = kWinograd, .stride = {1, 2, 1}}, none), Result::kUnsupported);
  EXPECT_EQ(resultFor({.packing = kSlide, .stride = {2, 2, 2}}, none), Result::kBadArgument);
  EXPECT_EQ(resultFor({.packing = kTile}, [](Conv3D& conv) { conv.padType = QenN_PadType{9}; }),
            Result::kUnsupported);
  EXPECT_EQ(
      resultFor({.packing = kColumns}, [](Conv3D& conv) { conv.packing = Conv3DPacking{33}; }),
      Result::kRunFailed);
}

// Batches that differ and groups that do not divide the channels: 2, with the forward's
// message, and nothing run.
TEST(Conv3DForward, RefusesMismatchedBatchesAndGroups) {
  const Case c{.packing = kTile, .inputs = 6, .outputs = 9, .groups = 3};
  const std::vector<Array> input = {randomArray(inputOf(c), 1)};
  const auto refusal = [&](auto change) {
    LiveNet net(graphOf(layerOf(c, QenN_PadType::kConstant, 4), {inputOf(c)}));
    change(*net.handle(), net.middleLayer<QenN_Conv3DLayer>());
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.run(input), Result::kBadArgument);
    return testing::internal::GetCapturedStdout();
  };
  {
    // Straight to the forward, as shape inference would mend the batch.
    LiveNet net(graphOf(layerOf(c, QenN_PadType::kConstant, 4), {inputOf(c)}));
    ASSERT_EQ(net.run(input), Result::kOk);
    QenN_Net& stored = *net.handle();
    auto& layer = net.middleLayer<QenN_Conv3DLayer>();
    stored[stored.items(layer.base.outputs)[0]].dims.n = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        net.middleEnv<QenN_Conv3DCpuEnv>().forward(Conv3DOp(stored, stored.refTo(layer.base))),
        Result::kBadArgument);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("The batch size of input and output is not equal."));
  }
  {
    // An output of another type than the input's would be written at the input's width.
    LiveNet net(graphOf(layerOf(c, QenN_PadType::kConstant, 4), {inputOf(c)}));
    ASSERT_EQ(net.run(input), Result::kOk);
    QenN_Net& stored = *net.handle();
    auto& layer = net.middleLayer<QenN_Conv3DLayer>();
    stored[stored.items(layer.base.outputs)[0]].dataType = QenN_DataType::kFloat16;
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        net.middleEnv<QenN_Conv3DCpuEnv>().forward(Conv3DOp(stored, stored.refTo(layer.base))),
        Result::kUnsupported);
    testing::internal::GetCapturedStdout();
  }
  for (const int group : {0, 4, 6, 9, -2}) {
    EXPECT_THAT(refusal([&](QenN_Net&, QenN_Conv3DLayer& layer) { layer.group = group; }),
                testing::HasSubstr("[GRP ERROR]: In:6 Out:9 Grp:" + std::to_string(group)));
  }
}

// Prelu takes its slopes from the last param: with only weights and bias there are none, and the
// bias must not be read as slopes.
TEST(Conv3DForward, RefusesPreluWithoutSlopes) {
  for (const Conv3DPacking packing : {kSlide, kTile, kWinograd, kColumns}) {
    const Case c{.packing = packing};
    LiveNet net(graphOf(layerOf(c, QenN_PadType::kConstant, 4), {inputOf(c)}));
    net.middleLayer<QenN_Conv3DLayer>().activation = Activation::kPrelu;
    testing::internal::CaptureStdout();
    const std::vector<Array> input = {randomArray(inputOf(c), 1)};
    EXPECT_EQ(net.run(input), Result::kBadArgument);
    testing::internal::GetCapturedStdout();
  }
}

// Weights, bias and slopes each one value short of what the packing's kernels read: 2 before any
// of them runs.
TEST(Conv3DForward, RefusesParamsOneValueShort) {
  for (const size_t index : {0U, 2U, 5U, 7U, 10U}) {  // every packing, depthwise tiles too
    const Case& c = kCases[index];
    for (const int param : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "packing " << toInt(c.packing) << ", param " << param);
      Conv3D conv = layerOf(c, QenN_PadType::kConstant, 4);
      conv.activation = Activation::kPrelu;
      const writer::Graph graph = graphOf(conv, {inputOf(c)});
      LiveNet net(graph);
      Dims& dims = LayerView(*net.handle(), net.middleLayer<QenN_Layer>()).params[param].dims;
      dims = {.n = 1, .c = 1, .h = 1, .w = static_cast<int32_t>(dims.elements() - 1), .d = 1};
      testing::internal::CaptureStdout();
      EXPECT_EQ(net.run(std::array{randomArray(inputOf(c), 1)}), Result::kBadArgument);
      testing::internal::GetCapturedStdout();
    }
  }
}

TEST(Conv3DWinograd, OutputTransformWrapsAsUnsigned) {
  int32_t tile[kWinogradElements * kWinogradLanes];
  std::fill(std::begin(tile), std::end(tile), INT32_MAX);
  int32_t block[kWinogradOutputs * kWinogradLanes];
  mf_QenN_Winograd3D_OutputTransform_S32(tile, block);
  // 27 times the largest value, modulo 2^32.
  const auto expected = static_cast<int32_t>(27U * static_cast<uint32_t>(INT32_MAX));
  EXPECT_EQ(block[0], expected);
  // The 8-bit sums, eight times too large, lose their factor by an arithmetic shift: a negative
  // remainder goes down, not toward zero.
  const int32_t bias[] = {5};
  conv3d::BytePath path;
  path.bias = bias;
  EXPECT_EQ(path.fromWinograd(-9, 0), 5 - 2);
  EXPECT_EQ(path.fromWinograd(15, 0), 5 + 1);
}

TEST(Conv3DTilePacking, FillsOnlyTheTileAndClampsItsCounts) {
  float source[4 * 4 * 32];
  for (int i = 0; i < 4 * 4 * 32; ++i) source[i] = static_cast<float>(i + 1);
  float block[kTileSize + 16];
  std::fill(std::begin(block), std::end(block), -1.0F);
  packFloatTile(source, 3, 2, 5, 100, 20, block);
  for (int i = 0; i < kTileSize; ++i) {
    const int row = i / 64;
    const int column = i / 16 % 4;
    const int k = i % 16;
    const bool filled = row < 3 && column < 2 && k < 5;
    EXPECT_EQ(block[i], filled ? source[row * 100 + column * 20 + k] : 0.0F) << i;
  }
  packFloatTile(source, 9, 9, 40, 128, 32, block);
  EXPECT_EQ(block[kTileSize], -1.0F);  // nothing past the block
  EXPECT_EQ(block[kTileSize - 1], source[3 * 128 + 3 * 32 + 15]);

  const uint8_t bytes[16] = {0, 255, 128};
  int16_t centred[kTileSize];
  packByteTile(bytes, 1, 1, 3, 0, 0, centred, 128);
  EXPECT_THAT(std::vector<int16_t>(centred, centred + 4), testing::ElementsAre(-128, 127, 0, 0));
  packByteTile(bytes, 0, 1, 3, 0, 0, centred, 128);
  EXPECT_EQ(centred[0], 0);
}

}  // namespace
}  // namespace zephyl::nn::test
