// The inner product, the matrix product, Axpy and unfold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "netwriter/ops/dense.h"
#include "nn/core/requantizer.h"
#include "nn/ops/dense/inner_product.h"
#include "nn/ops/dense/matmul.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Axpy;
using writer::InnerProduct;
using writer::MatMul;
using Order = QenN_MatMulLayer::Order;

InnerProduct randomProduct(int outputs, int length, Activation activation, int channels) {
  InnerProduct product;
  product.activation = activation;
  product.weights = randomValues(static_cast<size_t>(outputs) * length, 11);
  product.bias = randomValues(outputs, 12);
  product.slopes = randomValues(channels, 13);
  return product;
}

// Of a (C, H, W) output, from vectors of `length` values.
InnerProduct flattening(std::array<int, 3> outputs, int length, Activation activation) {
  InnerProduct product =
      randomProduct(outputs[0] * outputs[1] * outputs[2], length, activation, outputs[0]);
  product.outputs = outputs;
  return product;
}

InnerProduct alongWidth(int width, int outputs, int channels, Activation activation) {
  InnerProduct product = randomProduct(outputs, width, activation, channels);
  product.axisInputWidth = width;
  product.axisOutputs = outputs;
  return product;
}

// What the OpenCL programs compute as well: the batched form, that of an N x C x 1 x 1 input and
// the W-axis form, each with every activation.
TEST(InnerProduct, ComputesEachFormOnEveryDevice) {
  writer::Graph graph;
  const writer::Value image = graph.input({2, 5, 3, 7});
  const writer::Value vectors = graph.input({2, 13, 1, 1});
  const writer::Value rows = graph.input({2, 4, 1, 6});  // one row: not the vectors' program
  for (const Activation activation : kActivations) {
    graph.output(graph.add(flattening({9, 1, 1}, 5 * 3 * 7, activation), image));
    graph.output(graph.add(flattening({6, 1, 1}, 13, activation), vectors));
    graph.output(graph.add(alongWidth(7, 6, 5, activation), image));
  }
  graph.output(graph.add(flattening({5, 1, 1}, 4 * 6, Activation::kNone), rows));
  InnerProduct unbiased = flattening({5, 1, 1}, 5 * 3 * 7, Activation::kNone);
  unbiased.bias.clear();
  graph.output(graph.add(unbiased, image));
  expectMatchesReference(graph);
}

// A work-group shares each sum of the flattening form: up to 64 items, a quarter of the elements.
TEST(InnerProduct, SharesTheFlatteningSumsAmongAWorkGroup) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL";
  for (const auto& [size, group] : {std::pair{Dims{1, 64, 8, 8}, 64U}, {Dims{1, 3, 2, 5}, 8U}}) {
    const int length = size.c * size.h * size.w;
    const writer::Graph graph = graphOf(flattening({5, 1, 1}, length, Activation::kNone), {size});
    LiveNet net(graph, onOpenCl().front());
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    const auto& env = net.middleEnv<QenN_InnerProductOclEnv>();
    EXPECT_EQ(env.axis, QenN_InnerProductOclEnv::Axis::kChw);
    EXPECT_EQ(env.kernel.slot.localSize[0], group) << size.c;
  }
}

// One sample at a time, into an output with padded planes; and a batch of one. With scratch from
// the workspace and from the heap.
TEST(InnerProduct, FillsOutputsOfAnyShapeOnTheCpu) {
  writer::Graph graph;
  const writer::Value image = graph.input({2, 5, 3, 7});
  const writer::Value single = graph.input({1, 3, 4, 4});
  graph.output(graph.add(flattening({3, 2, 3}, 5 * 3 * 7, Activation::kPrelu), image));
  graph.output(graph.add(flattening({10, 1, 1}, 3 * 4 * 4, Activation::kRelu6), single));
  graph.output(graph.add(MatMul{}, {image, graph.input({2, 5, 7, 4})}));
  // Images from before planned scratch take it from the heap.
  Backends backends = onCpu();
  backends.push_back(cpuFloat());
  backends.back().target.build = 282;
  expectMatchesReference(graph, {.backends = backends});
  // The OpenCL programs give each batch item's outputs as channels only.
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(flattening({3, 2, 3}, 5 * 3 * 7, Activation::kNone), {{2, 5, 3, 7}}),
                       backend),
              Result::kUnsupported)
        << backend.name;
  }
}

// From build 283 on the scratch lies in the workspace, so a block placed at its end is refused;
// older images take it from the heap and never look there.
TEST(InnerProduct, TakesPlannedScratchFromItsBuildOn) {
  const writer::Graph graph =
      graphOf(flattening({3, 2, 3}, 5 * 3 * 7, Activation::kNone), {{2, 5, 3, 7}});
  for (const auto& [build, result] : {std::pair(282U, Result::kOk), {283U, Result::kNoMemory}}) {
    Backend backend = cpuFloat();
    backend.target.build = build;
    LiveNet net(graph, backend);
    net.middleEnv<QenN_InnerProductCpuEnv>().scratch.biased = net.handle()->workspaceSize;
    EXPECT_EQ(net.run(randomInputs(graph)), result) << build;
  }
}

TEST(InnerProduct, RefusesWeightsAndBiasThatAreTooShort) {
  const std::vector<std::pair<InnerProduct, Dims>> cases = {
      {flattening({9, 1, 1}, 5 * 3 * 7, Activation::kNone), {2, 5, 3, 7}},
      {flattening({6, 1, 1}, 13, Activation::kNone), {1, 13, 1, 1}},
      {alongWidth(7, 6, 5, Activation::kNone), {2, 5, 3, 7}},
  };
  for (const auto& [product, size] : cases) {
    const writer::Graph graph = graphOf(product, {size});
    for (const Backend& backend : oneOfEachDevice()) {
      for (const int param : {QenN_InnerProductLayer::kWeights, QenN_InnerProductLayer::kBias}) {
        LiveNet net(graph, backend);
        --LayerView(*net.handle(), net.middleLayer<QenN_Layer>()).params[param].dims.n;
        EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument)
            << backend.name << " " << size.c << " param " << param;
      }
    }
  }
}

// The tail of each dot product adds a product to the sum in one fused step: with x0 w0 = -(1 +
// 2^-11) and x1 w1 = 1 + 2^-11 + 2^-24, halfway between two floats, a product rounded first would
// leave 0 where the fused step leaves 2^-24.
TEST(InnerProduct, AddsEachProductOfTheTailInOneFusedStep) {
  const float near = 1.0F + 0x1p-12F;
  InnerProduct product = flattening({1, 1, 1}, 2, Activation::kNone);
  product.weights = {1.0F, near};
  product.bias.clear();
  const Array input = generate(
      {1, 2, 1, 1}, [&](const Dims& p) { return p.c == 0 ? -(1.0 + 0x1p-11) : double(near); });
  LiveNet net(graphOf(product, {input.dims}), cpuFloat());
  ASSERT_EQ(net.run({&input, 1}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values, std::vector<double>{0x1p-24});
}

// The W-axis form keeps the input's batch items and channels; an output changed after create to
// others is refused.
TEST(InnerProduct, TheWidthAxisFormRefusesOtherChannelsOrBatches) {
  for (int side = 0; side < 2; ++side) {
    const writer::Graph graph = graphOf(alongWidth(7, 6, 5, Activation::kNone), {{2, 5, 3, 7}});
    LiveNet net(graph, cpuFloat());
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    QenN_Net& image = *net.handle();
    const Op<QenN_InnerProductLayer> op(image, image.items(image.layers.middle)[0]);
    --(side == 0 ? op.output().dims.c : op.output().dims.n);
    EXPECT_EQ(net.middleEnv<QenN_InnerProductCpuEnv>().forwardFloat(op), Result::kUnsupported)
        << side;
  }
}

// acc = bias + sum (x - zx)(w - zw), then (acc * m + 2^(s-1)) >> s + zy, held to a byte.
TEST(InnerProduct, EightBitMatchesTheIntegerFormula) {
  constexpr int kInputZero = 121;
  constexpr int kOutputZero = 133;
  const Dims size{2, 3, 5, 7};
  const int length = 3 * 5 * 7;
  for (const std::array<int, 3> outputs : {std::array{6, 1, 1}, std::array{2, 3, 3}}) {
    const int count = outputs[0] * outputs[1] * outputs[2];
    std::mt19937 random(7);
    InnerProduct product;
    product.outputs = outputs;
    writer::QuantizedFilters& filters = product.quantized.emplace();
    // The second shape has no bias, and weights so near their zero point that a quarter of a
    // step is one unit of the sum: its sums start from 0.
    const bool biased = outputs[1] == 1;
    for (int i = 0; i < count * length; ++i)
      filters.weights.push_back(biased ? random() % 256 : 124 + random() % 5);
    for (int i = 0; i < count && biased; ++i)
      filters.bias.push_back(static_cast<int32_t>(random() % 20001) - 10000);
    filters.weightZeroPoints = {126};
    filters.multipliers = {biased ? 1'700'000'000 : 1 << 30};
    filters.shifts = {biased ? 40 : 32};
    const Array input = generate(size, [&](const Dims&) { return random() % 256; });

    writer::Graph graph;
    const writer::Value x =
        graph.input(size, {.dataType = QenN_DataType::kUint8, .zeroPoint = kInputZero});
    graph.output(
        graph.add(product, x, {.dataType = QenN_DataType::kUint8, .zeroPoint = kOutputZero}));
    const Requantizer requantize{filters.multipliers[0], filters.shifts[0], kOutputZero};
    const Array expected = generate({2, outputs[0], outputs[1], outputs[2]}, [&](const Dims& p) {
      const int output = (p.c * outputs[1] + p.h) * outputs[2] + p.w;
      int64_t sum = filters.bias.empty() ? 0 : filters.bias[output];
      for (int k = 0; k < length; ++k) {
        sum += (static_cast<int64_t>(input.values[p.n * length + k]) - kInputZero) *
               (filters.weights[output * length + k] - filters.weightZeroPoints[0]);
      }
      return requantize(static_cast<int32_t>(sum));
    });
    Backend bytes = cpuFloat();
    bytes.target.dataType = QenN_DataType::kUint8;
    LiveNet net(graph, bytes);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectClose(net.outputs().front(), expected, 0.0);

    // Only the low byte of each stored zero point counts.
    writer::Model model = write(graph, bytes.target);
    const Op<QenN_Layer> stored = storedOp<QenN_Layer>(model);
    for (QenN_Tensor* tensor : {&stored.input(), &stored.output(), &stored.params[0]}) {
      tensor->zeroPoint += 0x300;
    }
    LiveNet high(std::move(model));
    ASSERT_EQ(high.run({&input, 1}), Result::kOk);
    expectClose(high.outputs().front(), expected, 0.0);
  }
}

// 8-bit layers have no W-axis form.
TEST(InnerProduct, EightBitRefusesTheWidthAxisForm) {
  InnerProduct product;
  product.axisInputWidth = 7;
  product.axisOutputs = 3;
  product.quantized = writer::QuantizedFilters{.weights = std::vector<uint8_t>(21, 1),
                                               .weightZeroPoints = {0},
                                               .multipliers = {1 << 30},
                                               .shifts = {31}};
  writer::Graph graph;
  const writer::Value x = graph.input({1, 2, 3, 7}, {.dataType = QenN_DataType::kUint8});
  graph.output(graph.add(product, x, {.dataType = QenN_DataType::kUint8}));
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  EXPECT_EQ(resultOf(graph, bytes), Result::kUnsupported);
}

MatMul withConstant(Order order, const Dims& dims, Activation activation = Activation::kNone) {
  return {order, randomValues(dims.elements(), 21), dims, activation, randomValues(dims.c, 22)};
}

TEST(MatMul, MultipliesInputsAndConstantsOnEveryDevice) {
  writer::Graph graph;
  const writer::Value a = graph.input({2, 3, 5, 4});
  const writer::Value b = graph.input({2, 3, 4, 6});
  const writer::Value square = graph.input({1, 1, 5, 5});
  for (const Activation activation : kActivations) {
    graph.output(
        graph.add(MatMul{.activation = activation, .slopes = randomValues(3, 23)}, {a, b}));
  }
  graph.output(graph.add(MatMul{}, {square, square}));
  // Constants of one batch item serve both of the input's.
  graph.output(graph.add(withConstant(Order::kParamLeft, {1, 3, 7, 5}, Activation::kPrelu), a));
  const writer::Value plane = graph.input({2, 1, 5, 4});
  graph.output(graph.add(withConstant(Order::kParamRight, {1, 1, 4, 9}), plane));
  graph.output(
      graph.add(withConstant(Order::kParamRight, {2, 1, 4, 2}, Activation::kRelu6), plane));
  expectMatchesReference(graph);
}

TEST(MatMul, TheCpuMultipliesVectorsByAConstant) {
  writer::Graph graph;
  const writer::Value vectors = graph.input({2, 7, 1, 1});
  graph.output(
      graph.add(withConstant(Order::kParamRight, {1, 1, 7, 5}, Activation::kRelu), vectors));
  expectMatchesReference(graph, {.backends = onCpu()});
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graph, backend), Result::kUnsupported) << backend.name;
  }
}

TEST(MatMul, RefusesOperandsThatDoNotFit) {
  // The two-input vector form has no computation on any device.
  for (const Backend& backend : oneOfEachDevice()) {
    EXPECT_EQ(resultOf(graphOf(MatMul{}, {{1, 2, 3, 1}, {1, 3, 7, 1}}), backend),
              Result::kUnsupported)
        << backend.name;
    // A constant whose batch is neither 1 nor the input's, and one with other channels.
    EXPECT_EQ(
        resultOf(graphOf(withConstant(Order::kParamRight, {3, 1, 4, 2}), {{2, 1, 5, 4}}), backend),
        Result::kBadArgument);
    EXPECT_EQ(
        resultOf(graphOf(withConstant(Order::kParamLeft, {1, 2, 7, 5}), {{2, 3, 5, 4}}), backend),
        Result::kBadArgument);
    // Batches of two inputs must pair up.
    EXPECT_EQ(resultOf(graphOf(MatMul{}, {{2, 3, 5, 4}, {1, 3, 4, 6}}), backend),
              Result::kBadArgument);
  }
  // A constant whose columns are not the input's rows.
  EXPECT_EQ(resultOf(graphOf(withConstant(Order::kParamLeft, {1, 3, 7, 6}), {{2, 3, 5, 4}})),
            Result::kBadArgument);
  // Scratch planned too small for the transposed operand: images from build 283 on plan it, older
  // ones take a block of the heap instead.
  const writer::Graph graph = graphOf(MatMul{}, {{2, 3, 5, 4}, {2, 3, 4, 6}});
  for (const auto& [build, result] : {std::pair{kEngineVersion.build, Result::kBadArgument},
                                      {283U, Result::kBadArgument},
                                      {282U, Result::kOk}}) {
    Backend cpu = cpuFloat();
    cpu.target.build = build;
    LiveNet net(graph, cpu);
    net.middleEnv<QenN_MatMulCpuEnv>().scratchSize -= 4;
    EXPECT_EQ(net.run(randomInputs(graph)), result) << build;
  }
  EXPECT_EQ(shapeResult(MatMul{.order = Order{3}}, {{1, 1, 2, 2}}), Result::kBadArgument);
  // Column vectors pair up only where the first one's rows are the second one's channels.
  EXPECT_EQ(shapeResult(MatMul{}, {{1, 2, 3, 1}, {1, 4, 7, 1}}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(withConstant(Order::kParamRight, {1, 1, 2, 2}), {{1, 2, 2, 2}}),
            Result::kBadArgument);
}

// The kernel runner hands its kernel the argument and passes its result on, reporting a failure.
TEST(MatMul, TheKernelRunnerPassesOnWhatItsKernelReturns) {
  const MatMulKernel kernel = [](const void* argument) {
    return *static_cast<const Result*>(argument);
  };
  for (const Result result : {Result::kOk, Result::kBadArgument, Result::kUnsupported}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(mf_QenN_MatMul_RunKernel(nullptr, kernel, &result), result);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("[ERROR] mf_QenN_MatMul_Neon_FL.") != std::string::npos,
              result != Result::kOk)
        << printed;
  }
}

TEST(MatMul, ShapesFollowTheOrder) {
  const auto outputOf = [](const auto& piece, const std::vector<Dims>& sizes) {
    return graphOf(piece, sizes).middle().front().outputs.front().dims;
  };
  EXPECT_EQ(outputOf(MatMul{}, {{1, 2, 3, 4}, {1, 2, 4, 5}}), (Dims{1, 2, 3, 5}));
  EXPECT_EQ(outputOf(MatMul{}, {{1, 2, 3, 1}, {1, 3, 7, 1}}), (Dims{1, 1, 2, 7}));
  EXPECT_EQ(outputOf(MatMul{}, {{1, 2, 3, 1}, {1, 3, 1, 1}}), (Dims{1, 1, 2, 1}));
  EXPECT_EQ(outputOf(withConstant(Order::kParamLeft, {1, 2, 6, 3}), {{1, 2, 3, 4}}),
            (Dims{1, 2, 6, 4}));
  EXPECT_EQ(outputOf(withConstant(Order::kParamRight, {1, 1, 8, 5}), {{2, 8, 1, 1}}),
            (Dims{2, 1, 1, 5}));
}

TEST(Axpy, ScalesAndAddsOnTheCpu) {
  writer::Graph graph;
  const writer::Value factors = graph.input({2, 5, 1, 1});
  const writer::Value x = graph.input({2, 5, 3, 7});
  const writer::Value y = graph.input({2, 5, 3, 7});
  for (const Activation activation : kActivations) {
    const Axpy axpy{.activation = activation, .slopes = randomValues(5, 31)};
    graph.output(graph.add(axpy, {factors, x}));
    graph.output(graph.add(axpy, {factors, x, y}));
  }
  expectMatchesReference(graph, {.backends = onCpu()});

  // Bit for bit: X * a, and fma(X, a, Y). A factor row that is one high but wide gives its first
  // element.
  writer::Graph exact;
  const writer::Value wide = exact.input({2, 5, 1, 4});
  const writer::Value planes = exact.input({2, 5, 3, 4});
  exact.output(exact.add(Axpy{}, {wide, planes}));
  exact.output(exact.add(Axpy{}, {wide, planes, planes}));
  std::vector<Array> inputs = randomInputs(exact, 7, 3.0F);
  // Values of full mantissas, whose products round.
  for (Array& array : inputs) {
    for (double& value : array.values) value = static_cast<float>(value * 1.1 + 1.0 / 3);
  }
  LiveNet net(exact);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  for (size_t i = 0; i < inputs[1].values.size(); ++i) {
    const auto x = static_cast<float>(inputs[1].values[i]);
    const size_t plane = i / 12;  // 3 x 4 values
    const auto a = static_cast<float>(inputs[0].values[plane * 4]);
    ASSERT_EQ(static_cast<float>(net.outputs()[0].values[i]), x * a) << i;
    ASSERT_EQ(static_cast<float>(net.outputs()[1].values[i]), std::fma(x, a, x)) << i;
  }
}

TEST(Axpy, EightBitMatchesTheIntegerFormula) {
  constexpr int kZeros[] = {3, 140, 120, 128};  // of a, X, Y and the output
  const Axpy axpy{.productMultiplier = 1 << 21, .addendMultiplier = 3 << 20, .shift = 22};
  const Dims size{2, 3, 5, 7};
  std::mt19937 random(9);
  const std::vector<Array> inputs = {
      generate({2, 3, 1, 1}, [&](const Dims&) { return random() % 256; }),
      generate(size, [&](const Dims&) { return random() % 256; }),
      generate(size, [&](const Dims&) { return random() % 256; })};
  writer::Graph graph;
  std::vector<writer::Value> values;
  for (int i = 0; i < 3; ++i) {
    values.push_back(
        graph.input(inputs[i].dims, {.dataType = QenN_DataType::kUint8, .zeroPoint = kZeros[i]}));
  }
  graph.output(
      graph.add(axpy, values, {.dataType = QenN_DataType::kUint8, .zeroPoint = kZeros[3]}));
  const Array expected = generate(size, [&](const Dims& p) {
    const int64_t product = (static_cast<int64_t>(inputs[0].at(p.n, p.c, 0, 0)) - kZeros[0]) *
                            (static_cast<int64_t>(inputs[1][p]) - kZeros[1]);
    const int64_t sum = product * axpy.productMultiplier +
                        (static_cast<int64_t>(inputs[2][p]) - kZeros[2]) * axpy.addendMultiplier;
    const int64_t shifted = (sum + (int64_t{1} << (axpy.shift - 1))) >> axpy.shift;
    return static_cast<double>(std::clamp<int64_t>(shifted + kZeros[3], 0, 255));
  });
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  LiveNet net(graph, bytes);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  expectClose(net.outputs().front(), expected, 0.0);

  // Without Y, the addend's multiplier adds nothing.
  writer::Graph pair;
  const writer::Value a =
      pair.input(inputs[0].dims, {.dataType = QenN_DataType::kUint8, .zeroPoint = kZeros[0]});
  const writer::Value x =
      pair.input(size, {.dataType = QenN_DataType::kUint8, .zeroPoint = kZeros[1]});
  pair.output(pair.add(axpy, {a, x}, {.dataType = QenN_DataType::kUint8, .zeroPoint = kZeros[3]}));
  LiveNet paired(pair, bytes);
  ASSERT_EQ(paired.run(std::span(inputs).first(2)), Result::kOk);
  expectClose(
      paired.outputs().front(),
      generate(size,
               [&](const Dims& p) {
                 const int64_t product =
                     (static_cast<int64_t>(inputs[0].at(p.n, p.c, 0, 0)) - kZeros[0]) *
                     (static_cast<int64_t>(inputs[1][p]) - kZeros[1]);
                 const int64_t shifted =
                     (product * axpy.productMultiplier + (int64_t{1} << (axpy.shift - 1))) >>
                     axpy.shift;
                 return static_cast<double>(std::clamp<int64_t>(shifted + kZeros[3], 0, 255));
               }),
      0.0);
}

TEST(Axpy, RefusesAddendsOfAnotherSize) {
  EXPECT_EQ(resultOf(graphOf(Axpy{}, {{1, 4, 1, 1}, {1, 4, 3, 5}, {1, 4, 3, 4}})),
            Result::kBadArgument);
  // The output takes the larger rows and columns of the factors and X, which X then lacks.
  for (const Dims& factors : {Dims{1, 4, 1, 6}, Dims{1, 4, 4, 1}}) {
    const writer::Graph wider = graphOf(Axpy{}, {factors, {1, 4, 3, 5}});
    EXPECT_EQ(wider.middle()[0].outputs[0].dims,
              (Dims{1, 4, std::max(factors.h, 3), std::max(factors.w, 5)}));
    EXPECT_EQ(resultOf(wider), Result::kBadArgument);
  }
  EXPECT_EQ(resultOf(graphOf(Axpy{}, {{1, 4, 3, 5}, {1, 4, 3, 5}})), Result::kUnsupported);
  EXPECT_EQ(shapeResult(Axpy{}, {{1, 4, 1, 1}}), Result::kBadArgument);
}

TEST(Unfold, ShapesAndRefusalToRun) {
  using writer::Unfold;
  const auto outputOf = [](const Unfold& unfold, const Dims& size) {
    return graphOf(unfold, {size}).middle().front().outputs.front().dims;
  };
  const Unfold window{.kernel = {3, 3}, .pads = {1, 1, 1, 1}};
  EXPECT_EQ(outputOf(window, {1, 8, 16, 16}), (Dims{1, 72, 256, 1}));
  Unfold spatial = window;
  spatial.spatial = true;
  EXPECT_EQ(outputOf(spatial, {1, 8, 16, 16}), (Dims{1, 72, 16, 16}));
  Unfold unstrided = spatial;
  unstrided.stride = {0, 2};
  EXPECT_EQ(outputOf(unstrided, {2, 8, 16, 16}), (Dims{2, 72, 1, 8}));
  EXPECT_EQ(shapeResult(Unfold{.kernel = {5, 5}}, {{1, 1, 3, 3}}), Result::kBadArgument);
  for (const Backend& backend : oneOfEachDevice()) {
    EXPECT_EQ(resultOf(graphOf(window, {{1, 8, 16, 16}}), backend), Result::kUnsupported);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
