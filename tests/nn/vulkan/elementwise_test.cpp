// The element-wise and activation operators on Vulkan against double precision, in both memory
// modes and both precisions; their 8-bit forms within one code of the requantised real values.
#include <gtest/gtest.h>

#include <cmath>

#include "netwriter/ops/arithmetic.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/unary.h"
#include "netwriter/vulkan_params.h"
#include "nn/ops/elementwise/unary_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using writer::Eltwise;
using writer::Format;
using writer::Unary;
using enum UnaryFunction;
using enum EltwiseOperation;

constexpr Dims kDims{2, 5, 3, 7};  // C no multiple of four, both batch items

// Channel 2's upper bound lies below its lower one: the lower bound wins, as on the CPU.
Unary functionOf(UnaryFunction function, int channels) {
  return {.function = function,
          .slopes = randomValues(channels, 7),
          .upper = {4.0F, 0.5F, -1.0F, 8.0F, 2.0F},
          .lower = {-4.0F, -0.5F, 1.0F, 0.0F, -2.0F},
          .alpha = 0.25F};
}

// Wide inputs, so that relu6, hardswish and clamp reach both bends and the exponentials their
// flat ends; the net runs again at a smaller size.
TEST(VulkanUnary, ComputesEveryFunction) {
  writer::Graph graph;
  const writer::Value input = graph.input(kDims);
  for (const UnaryFunction function : {kPrelu, kRelu6, kSigmoid, kTanh, kHardSwish, kElu, kClamp}) {
    graph.output(graph.add(functionOf(function, kDims.c), input));
  }
  expectMatchesReference(graph, {.backends = onVulkan(),
                                 .inputs = randomInputs(graph, 3, 8.0F),
                                 .reshapeTo = {{1, 5, 2, 3}}});
}

// The sigmoid and tanh in float hold to 1e-6 of the double exponential.
TEST(VulkanUnary, ExponentialsAreCloseToDoublePrecision) {
  Backends floats;
  for (const Backend& backend : onVulkan()) {
    if (backend.target.dataType == QenN_DataType::kFloat32) floats.push_back(backend);
  }
  writer::Graph graph;
  const writer::Value input = graph.input({2, 6, 5, 9});
  graph.output(graph.add(Unary{.function = kSigmoid}, input));
  graph.output(graph.add(Unary{.function = kTanh}, input));
  expectMatchesReference(
      graph,
      {.backends = floats, .inputs = randomInputs(graph, 3, 12.0F), .toleranceFactor = 0.01});
}

// Every depth slice of every batch item, for the functions whose layers keep the depth. Tanh's
// layer keeps the output's stored depth, of which the shader would fill one slice a batch item.
TEST(VulkanUnary, ComputesVolumes) {
  const Dims volume{2, 5, 3, 4, 2};
  writer::Graph graph;
  const writer::Value input = graph.input(volume);
  for (const UnaryFunction function : {kPrelu, kSigmoid, kElu}) {
    graph.output(graph.add(functionOf(function, volume.c), input));
  }
  expectMatchesReference(graph, {.backends = onVulkan(), .inputs = randomInputs(graph, 3, 8.0F)});
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(Unary{.function = kTanh}, {volume}), backend), Result::kBadArgument)
        << backend.name;
  }
}

// A clamp stored with one param takes it for both bounds: each channel becomes its bound.
struct OneBound : Unary {
  void bindVulkan(writer::Node& node) const {
    node.makeEnv<QenN_ClampVkEnv>();
    writer::addVulkanChannels(node, upper);
  }
};

// Bounds for one channel fewer than the tensor has: the last texel would be read past the param.
struct ShortBounds : Unary {
  void bindVulkan(writer::Node& node) const {
    node.makeEnv<QenN_ClampVkEnv>();
    const QenN_DataType type = node.output().dataType;
    const int channels = node.output().dims.c - 1;
    for (const std::vector<float>* bounds : {&upper, &lower}) {
      const std::span<const float> values(bounds->data(), static_cast<size_t>(channels));
      node.addPackedParam(writer::texelBytes(writer::VulkanPackChannels4(values, channels), type),
                          type, {.n = channels}, Layout::kWeights);
    }
  }
};

TEST(VulkanUnary, ClampTakesOneParamForBothBoundsAndRefusesShortOnes) {
  const Unary clamp = functionOf(kClamp, kDims.c);
  const Array input = randomArray(kDims, 3);
  const Array expected = generate(kDims, [&](const Dims& p) {
    return static_cast<double>(clamp.upper[static_cast<size_t>(p.c)]);
  });
  for (const Backend& backend : onVulkan()) {
    SCOPED_TRACE(backend.name);
    LiveNet net(graphOf(OneBound{clamp}, {kDims}), backend);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectClose(net.outputs()[0], expected, 0);
    EXPECT_EQ(resultOf(graphOf(ShortBounds{clamp}, {kDims}), backend), Result::kBadArgument);
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

TEST(VulkanUnary, MathHasNoProgram) {
  writer::Graph graph;
  graph.output(graph.add(writer::Math{}, graph.input(kDims)));
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graph, backend), Result::kUnavailable) << backend.name;
  }
}

// Each operation and activation, with operands of the output's size and operands that spread a
// pixel, a channel run or a batch item.
TEST(VulkanEltwise, CombinesAndSpreadsOperands) {
  const Dims full{2, 6, 5, 7};
  const std::vector<std::vector<Dims>> sizes = {
      {full, full},         {full, {2, 6, 1, 1}}, {{2, 6, 1, 1}, full},
      {full, {1, 3, 5, 7}}, {{2, 1, 5, 7}, full}, {{2, 6, 5, 7, 3}, {2, 6, 5, 7, 3}}};
  for (const std::vector<Dims>& operands : sizes) {
    writer::Graph graph;
    const std::vector<writer::Value> inputs = {graph.input(operands[0]), graph.input(operands[1])};
    for (const EltwiseOperation operation : {kSum, kProduct, kMax, kProductToo}) {
      graph.output(graph.add(Eltwise{.operation = operation}, inputs));
    }
    for (const Activation activation :
         {Activation::kRelu, Activation::kRelu6, Activation::kPrelu}) {
      graph.output(
          graph.add(Eltwise{.activation = activation, .slopes = randomValues(full.c, 3)}, inputs));
    }
    SCOPED_TRACE(testing::Message() << operands[0].c << "x" << operands[0].h << " with "
                                    << operands[1].c << "x" << operands[1].h);
    expectMatchesReference(graph, {.backends = onVulkan(), .inputs = randomInputs(graph, 5, 4.0F)});
  }
}

TEST(VulkanEltwise, RefusesWhatTheShaderCannotCombine) {
  const Dims dims{1, 4, 3, 5};
  for (const Backend& backend : onVulkan()) {
    // A third input would be left out.
    EXPECT_EQ(resultOf(graphOf(Eltwise{}, {dims, dims, dims}), backend), Result::kUnsupported);
    EXPECT_EQ(resultOf(graphOf(Eltwise{EltwiseOperation{4}}, {dims, dims}), backend),
              Result::kUnsupported);
    // Three channels cannot serve four.
    EXPECT_EQ(resultOf(graphOf(Eltwise{kProduct}, {dims, {1, 3, 3, 5}}), backend),
              Result::kShapeMismatch);
  }
}

// The writer gives every param a value for each channel; an image whose params hold fewer is
// refused when the net is made, and one with a value for each element is not read as such.
TEST(VulkanEltwise, RefusesParamsOfOtherLengths) {
  const Dims dims{2, 5, 3, 4};
  const struct {
    writer::Graph graph;
    int32_t change;
    Result result;
  } cases[] = {
      {graphOf(functionOf(kClamp, dims.c), {dims}), -1, Result::kBadArgument},
      {graphOf(functionOf(kPrelu, dims.c), {dims}), -1, Result::kBadArgument},
      {graphOf(Eltwise{.activation = Activation::kPrelu, .slopes = randomValues(dims.c, 2)},
               {dims, dims}),
       -1, Result::kBadArgument},
      {graphOf(writer::Scale{.scale = randomValues(dims.c, 1), .bias = randomValues(dims.c, 2)},
               {dims}),
       dims.h * dims.w, Result::kUnsupported},
  };
  for (const Backend& backend : onVulkan()) {
    SCOPED_TRACE(backend.name);
    for (const auto& test : cases) {
      writer::Model model = writeWithPlanarCallers(test.graph, backend);
      auto& image = *reinterpret_cast<QenN_Net*>(model.image.data());
      const LayerView op(image, image[image.items(image.layers.middle).front()]);
      for (int i = 0; i < op.params.size(); ++i) op.params[i].dims.n += test.change;
      EXPECT_EQ(LiveNet(model).created(), test.result);
    }
  }
  // Codes take no slopes.
  const Format bytes = codes(0.05F, 100);
  writer::Graph graph;
  graph.output(
      graph.add(Eltwise{.activation = Activation::kPrelu, .slopes = randomValues(dims.c, 2)},
                {graph.input(dims, bytes), graph.input(dims, bytes)}, bytes));
  for (const Backend& backend : vulkanCodes()) {
    EXPECT_EQ(resultOf(graph, backend), Result::kUnsupported) << backend.name;
  }
}

// 8-bit: sums and products of codes with their own zero points, spread pixels too, within one
// code of the requantised real result.
TEST(VulkanEltwise, CombinesCodesThroughTheirRealValues) {
  const Format a = codes(0.05F, 100);
  const Format b = codes(0.03F, 37);
  const Dims full{2, 7, 4, 5};
  struct Case {
    EltwiseOperation operation;
    Activation activation;
    Dims second;
    Format out;
  };
  for (const Case& test : {Case{kSum, Activation::kNone, full, codes(0.07F, 90)},
                           Case{kSum, Activation::kRelu, {2, 7, 1, 1}, codes(0.04F, 5)},
                           Case{kProduct, Activation::kNone, full, codes(0.06F, 128)},
                           Case{kMax, Activation::kRelu6, full, codes(0.03F, 20)}}) {
    SCOPED_TRACE(static_cast<int>(test.operation));
    const Eltwise op{.operation = test.operation, .activation = test.activation};
    writer::Graph graph;
    graph.output(graph.add(op, {graph.input(full, a), graph.input(test.second, b)}, test.out));
    const std::vector<Array> inputs = {randomCodes(full, 3), randomCodes(test.second, 4)};
    const std::vector<Array> real = {dequantized(inputs[0], a), dequantized(inputs[1], b)};
    const Array expected = quantized(evaluate(graphOf(op, {full, test.second}), real)[0], test.out);
    for (const Backend& backend : vulkanCodes()) {
      SCOPED_TRACE(backend.name);
      LiveNet net(graph, backend);
      ASSERT_EQ(net.run(inputs), Result::kOk);
      expectWithinACode(net.outputs()[0], expected);
      EXPECT_EQ(vulkanValidationLog(), "");
    }
  }
}

TEST(VulkanEltwise, CodesOfAThirdInputAreRefused) {
  const Dims dims{1, 4, 3, 5};
  const Format bytes = codes(0.05F, 100);
  writer::Graph graph;
  graph.output(graph.add(
      Eltwise{}, {graph.input(dims, bytes), graph.input(dims, bytes), graph.input(dims, bytes)},
      bytes));
  for (const Backend& backend : vulkanCodes()) {
    EXPECT_EQ(resultOf(graph, backend), Result::kUnsupported) << backend.name;
  }
}

TEST(VulkanUnary, SigmoidOfCodes) {
  const Format in = codes(0.05F, 120);
  const Format out = codes(1.0F / 256.0F, 0);
  for (const Dims& dims : {Dims{2, 5, 3, 7}, Dims{1, 8, 2, 3}}) {
    writer::Graph graph;
    graph.output(graph.add(Unary{.function = kSigmoid}, graph.input(dims, in), out));
    const Array input = randomCodes(dims, 8);
    const Array real = dequantized(input, in);
    const Array expected =
        quantized(evaluate(graphOf(Unary{.function = kSigmoid}, {dims}), {&real, 1})[0], out);
    for (const Backend& backend : vulkanCodes()) {
      SCOPED_TRACE(backend.name);
      LiveNet net(graph, backend);
      ASSERT_EQ(net.run({&input, 1}), Result::kOk);
      expectWithinACode(net.outputs()[0], expected);
      EXPECT_EQ(vulkanValidationLog(), "");
    }
  }
}

// An output zero point off 0, which the results shift by, and an input one below half.
TEST(VulkanUnary, SigmoidOfCodesAtTheirOwnZeroPoints) {
  const Format in = codes(0.04F, 90);
  const Format out = codes(1.0F / 200.0F, 30);
  const Dims dims{2, 5, 3, 7};
  writer::Graph graph;
  graph.output(graph.add(Unary{.function = kSigmoid}, graph.input(dims, in), out));
  const Array input = randomCodes(dims, 9);
  const Array real = dequantized(input, in);
  const Array expected =
      quantized(evaluate(graphOf(Unary{.function = kSigmoid}, {dims}), {&real, 1})[0], out);
  for (const Backend& backend : vulkanCodes()) {
    SCOPED_TRACE(backend.name);
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectWithinACode(net.outputs()[0], expected);
  }
}

// Scale and bias per channel, with each fused activation.
TEST(VulkanScale, ScalesShiftsAndActivates) {
  const Dims dims{2, 5, 4, 9};
  writer::Graph graph;
  const writer::Value input = graph.input(dims);
  for (const Activation activation :
       {Activation::kNone, Activation::kRelu, Activation::kRelu6, Activation::kPrelu}) {
    graph.output(graph.add(writer::Scale{.scale = randomValues(dims.c, 1),
                                         .bias = randomValues(dims.c, 2),
                                         .activation = activation,
                                         .slopes = randomValues(dims.c, 3)},
                           input));
  }
  graph.output(graph.add(writer::Scale{.scale = {}, .bias = randomValues(dims.c, 4)}, input));
  expectMatchesReference(graph, {.backends = onVulkan(),
                                 .inputs = randomInputs(graph, 6, 8.0F),
                                 .reshapeTo = {{1, 5, 3, 2}}});
}

// Every depth slice of every batch item is scaled; a scale or bias short of the channels is
// refused before the shader reads past it.
TEST(VulkanScale, ScalesVolumesAndRefusesParamsOfOtherLengths) {
  const Dims volume{2, 3, 4, 5, 3};
  expectMatchesReference(
      graphOf(writer::Scale{.scale = randomValues(3, 1), .bias = randomValues(3, 2)}, {volume}),
      {.backends = onVulkan()});
  const Dims dims{1, 5, 4, 9};
  for (const Backend& backend : onVulkan()) {
    SCOPED_TRACE(backend.name);
    EXPECT_EQ(
        resultOf(
            graphOf(writer::Scale{.scale = randomValues(4, 1), .bias = randomValues(5, 2)}, {dims}),
            backend),
        Result::kBadArgument);
  }
}

// The per-channel params go to the device at init for its channels: a reshape to more channels
// is refused by every form that reads them; one to fewer rows still matches.
TEST(VulkanElementwise, ReshapesToMoreChannelsThanInitSentParamsForAreRefused) {
  const Dims five{2, 5, 4, 3};
  const std::vector<float> upper = {4.0F, 0.5F, -1.0F, 8.0F, 2.0F};
  const std::vector<float> lower = {-4.0F, -0.5F, 1.0F, 0.0F, -2.0F};
  const struct {
    writer::Graph graph;
    const char* what;
  } kCases[] = {
      {graphOf(writer::Scale{.scale = randomValues(5, 1), .bias = randomValues(5, 2)}, {five}),
       "scale"},
      {graphOf(writer::Scale{.scale = randomValues(5, 1),
                             .bias = randomValues(5, 2),
                             .activation = Activation::kPrelu,
                             .slopes = randomValues(5, 3)},
               {five}),
       "scale, prelu"},
      {graphOf(Unary{.function = kPrelu, .slopes = randomValues(5, 4)}, {five}), "prelu"},
      {graphOf(Unary{.function = kClamp, .upper = upper, .lower = lower}, {five}), "clamp"},
      {graphOf(Eltwise{.activation = Activation::kPrelu, .slopes = randomValues(5, 5)},
               {five, five}),
       "sum, prelu"},
  };
  for (const Backend& backend : onVulkan()) {
    for (const auto& [graph, what] : kCases) {
      SCOPED_TRACE(::testing::Message() << backend.name << ", " << what);
      const size_t count = graph.inputs().size();
      LiveNet net(graph, backend);
      ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
      std::vector<Array> inputs;
      for (size_t i = 0; i < count; ++i) inputs.push_back(randomArray({1, 8, 4, 3}, 7 + i));
      EXPECT_EQ(net.run(inputs), Result::kBadArgument);
      expectMatchesReference(
          graph, {.backends = {backend}, .reshapeTo = std::vector<Dims>(count, {1, 5, 2, 3})});
    }
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

}  // namespace
}  // namespace zephyl::nn::test
