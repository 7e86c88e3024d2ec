// The 8-bit eltwise against the integer formula it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "netwriter/ops/elementwise.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Eltwise;
using enum EltwiseOperation;

constexpr int kShift = 22;
constexpr int32_t kOutZero = 97;

Backend bytesAt(uint32_t build) {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  bytes.target.build = build;
  return bytes;
}

// Each input a zero point of its own, which the output does not share.
int32_t zeroPointOf(size_t input) { return static_cast<int32_t>(60 + 41 * input); }

writer::Graph graphOf(const Eltwise& op, const std::vector<Dims>& sizes) {
  writer::Graph graph;
  std::vector<writer::Value> inputs;
  for (size_t i = 0; i < sizes.size(); ++i) {
    inputs.push_back(graph.input(sizes[i], {.zeroPoint = zeroPointOf(i)}));
  }
  graph.output(graph.add(op, inputs, {.zeroPoint = kOutZero}));
  return graph;
}

std::vector<Array> randomBytes(const std::vector<Dims>& sizes) {
  std::vector<Array> arrays;
  uint32_t seed = 5;
  for (const Dims& dims : sizes) {
    Array array = randomArray(dims, seed++);
    for (double& value : array.values) value = std::round((value + 1.0) * 127.5);
    arrays.push_back(array);
  }
  return arrays;
}

uint8_t requantize(int64_t acc, int shift) {
  const int64_t shifted = (acc + (int64_t{1} << (shift - 1))) >> shift;
  return static_cast<uint8_t>(std::clamp<int64_t>(shifted + kOutZero, 0, 255));
}

// The value of input i at the output's position p, a one-pixel input spread over its plane.
int32_t centred(const std::vector<Array>& in, size_t i, const Dims& p) {
  const bool onePixel = in[i].dims.h == 1 && in[i].dims.w == 1;
  const int y = onePixel ? 0 : p.h;
  const int x = onePixel ? 0 : p.w;
  return static_cast<int32_t>(in[i].at(p.n, p.c, y, x)) - zeroPointOf(i);
}

Array expected(const Eltwise& op, const std::vector<Array>& in, uint32_t build) {
  const bool product = op.operation != kSum;
  return generate(in[0].dims.h == 1 ? in.back().dims : in[0].dims, [&](const Dims& p) -> double {
    if (in.size() > 2 && build <= 282) {
      const float unit = std::ldexp(1.0F, -op.shift);
      float acc = product ? static_cast<float>(op.multipliers[0]) * unit : 0.0F;
      for (size_t i = 0; i < in.size(); ++i) {
        const auto value = static_cast<float>(centred(in, i, p));
        acc = product ? acc * value
                      : std::fma(value, static_cast<float>(op.multipliers[i]) * unit, acc);
      }
      return std::trunc(std::clamp(acc + static_cast<float>(kOutZero) + 0.5F, 0.0F, 255.0F));
    }
    int64_t acc = product ? op.multipliers[0] : 0;
    for (size_t i = 0; i < in.size(); ++i) {
      acc =
          product ? acc * centred(in, i, p) : acc + int64_t{centred(in, i, p)} * op.multipliers[i];
    }
    return requantize(acc, op.shift);
  });
}

struct Case {
  const char* name;
  EltwiseOperation operation;
  std::vector<Dims> sizes;
  uint32_t build = 300;
  std::vector<int32_t> multipliers = {5452595, 2936013, 209715};
  int shift = kShift;
};

TEST(EltwiseBytes, EqualsTheIntegerFormula) {
  // W of 13 leaves a tail of five bytes in every row. Factors near 1.3, 0.7 and 0.05 make some
  // sums saturate at both ends.
  const Dims full{2, 3, 5, 13};
  const Dims onePixel{2, 3, 1, 1};
  const Case cases[] = {
      {"sum", kSum, {full, full}},
      {"sum spreading a pixel", kSum, {full, onePixel}},
      {"sum of a pixel and a plane", kSum, {onePixel, full}},
      {"product", kProduct, {full, full}},
      {"product spreading a pixel", kProductToo, {onePixel, full}},
      {"sum of three in integers", kSum, {full, onePixel, full}, 283},
      {"product of three in integers", kProduct, {full, full, full}, 283},
      {"sum of three in float", kSum, {full, full, onePixel}, 282},
      {"product of three in float", kProduct, {full, full, full}, 282},
      // Too large for 32-bit sums: near 0.07 and -0.036 of a unit at a shift of 32.
      {"sum of large multipliers", kSum, {full, full}, 300, {300000000, -155000000}, 32},
      // The same at a shift where 32-bit sums would serve, were the terms not too large for them.
      {"sum of large multipliers at a small shift",
       kSum,
       {full, full},
       300,
       {1 << 29, -(1 << 28)},
       30},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Eltwise op{
        .operation = test.operation, .multipliers = test.multipliers, .shift = test.shift};
    const std::vector<Array> inputs = randomBytes(test.sizes);
    LiveNet net(graphOf(op, test.sizes), bytesAt(test.build));
    ASSERT_EQ(net.run(inputs), Result::kOk);
    expectClose(net.outputs()[0], expected(op, inputs, test.build), 0);
  }
}

TEST(EltwiseBytes, SaturatesAtTheTop) {
  const Dims dims{1, 1, 1, 1};
  const Eltwise op{.multipliers = {1 << kShift, 1 << kShift}, .shift = kShift};
  writer::Graph graph;
  graph.output(graph.add(op, {graph.input(dims), graph.input(dims)}));
  LiveNet net(graph, bytesAt(300));
  ASSERT_EQ(net.run(std::vector{Array(dims, 200), Array(dims, 100)}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values[0], 255);
}

// A shift of one halves each product: a whole half rounds up, and nothing else moves it.
TEST(EltwiseBytes, RoundsAProductHalfUp) {
  const Dims dims{1, 1, 1, 4};
  const Eltwise op{.operation = kProduct, .multipliers = {1}, .shift = 1};
  writer::Graph graph;
  graph.output(graph.add(op, {graph.input(dims), graph.input(dims)}));
  LiveNet net(graph, bytesAt(300));
  Array first(dims), second(dims);
  first.values = {1, 2, 3, 0};
  second.values = {2, 2, 3, 5};
  ASSERT_EQ(net.run(std::vector{first, second}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].values, (std::vector<double>{1, 2, 5, 0}));
}

// A refused layer writes nothing: its output keeps the fill that the run began with.
TEST(EltwiseBytes, RefusesWhatItCannotCompute) {
  const Dims full{2, 3, 5, 13};
  const auto result = [](const Eltwise& op, const std::vector<Dims>& sizes) {
    LiveNet net(graphOf(op, sizes), bytesAt(300));
    const Result run = net.run(randomBytes(sizes));
    if (run != Result::kOk && net.created() == Result::kOk) {
      const LayerView view(*net.handle(), net.middleLayer<QenN_Layer>());
      const QenN_Tensor& out = view.output();
      const auto* bytes = out.dataAs<const uint8_t>();
      EXPECT_NE(bytes, nullptr);
      const int64_t written = bytes == nullptr ? 0
                                               : std::count_if(bytes, bytes + out.dims.elements(),
                                                               [](uint8_t b) { return b != 0xFF; });
      EXPECT_EQ(written, 0) << "bytes written by a refused layer";
    }
    return run;
  };
  EXPECT_EQ(result({.operation = kMax}, {full, full}), Result::kUnsupported);
  EXPECT_EQ(result({.operation = EltwiseOperation{4}}, {full, full}), Result::kBadArgument);
  // A pixel of other channels, and a plane of another size, cannot be spread.
  EXPECT_EQ(result({}, {full, {2, 1, 1, 1}}), Result::kShapeMismatch);
  EXPECT_EQ(result({.operation = kProduct}, {full, {2, 3, 5, 1}}), Result::kShapeMismatch);
  // Ten multipliers serve ten inputs.
  EXPECT_EQ(result({}, std::vector(10, full)), Result::kOk);
  LiveNet eleven(graphOf(Eltwise{}, std::vector(11, Dims{1, 1, 1, 8})), bytesAt(300));
  EXPECT_EQ(eleven.created(), Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
