/*
 * Makes convolutions with repeatable random weights and inputs, and judges a kernel's output
 * against evaluating the same convolution as a graph. Float results are compared within a
 * tolerance that grows with the size of the summed terms. Byte results must match exactly: the
 * zero-point-corrected weights go through the same formula, and its sums are then requantized in
 * 64-bit integers.
 */
#include "conv_problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace zephyl::nn::test {
namespace {

// Weights per output channel, dividing first: 4 inputs in 2 groups under a 4x3 kernel give 2 * 4 *
// 3 = 24.
int filterSize(const Convolution& conv, const Dims& input) {
  return input.c / conv.groups * conv.kernel.h * conv.kernel.w;
}

Array formula(const Convolution& conv, const Array& input) {
  return evaluate(graphOf(conv, {input.dims}), {&input, 1}).front();
}

void expectFloats(const ConvProblem& problem, const Array& actual) {
  const Array expected = formula(problem.conv, problem.input);
  // A mismatch returns here, before the loop below indexes both arrays by one count.
  ASSERT_EQ(actual.dims, expected.dims);

  // With signs and activation gone nothing cancels or is capped, so terms 3 and -2.99 allow an
  // error of 5.99e-5 although they sum to 0.01.
  ConvProblem sizes = problem;
  sizes.conv.activation = Activation::kNone;
  for (float& weight : sizes.conv.weights) weight = std::abs(weight);
  for (float& bias : sizes.conv.bias) bias = std::abs(bias);
  for (double& value : sizes.input.values) value = std::abs(value);
  const Array magnitudes = formula(sizes.conv, sizes.input);
  for (size_t i = 0; i < expected.values.size(); ++i) {
    ASSERT_NEAR(actual.values[i], expected.values[i], 1e-5 * magnitudes.values[i]) << "at " << i;
  }
}

// The sums are whole numbers far below 2^53, so the float formula gives them exactly.
void expectBytes(const ConvProblem& problem, const Array& actual) {
  const writer::QuantizedFilters& filters = *problem.conv.quantized;
  const auto entry = [&](size_t channel) { return filters.perChannel() ? channel : 0; };
  Convolution plain = problem.conv;
  plain.quantized.reset();
  plain.activation = Activation::kNone;
  for (size_t i = 0; i < filters.weights.size(); ++i) {
    // Weights lie channel after channel: with 24 taps, weight 50 belongs to channel 2.
    const size_t channel = i / filterSize(plain, problem.input.dims);
    plain.weights.push_back(
        static_cast<float>(filters.weights[i] - filters.weightZeroPoints[entry(channel)]));
  }
  const Array sums = formula(plain, problem.input);
  const Array expected = generate(sums.dims, [&](const Dims& p) {
    const int64_t sum = std::llround(sums[p]) + (filters.bias.empty() ? 0 : filters.bias[p.c]);
    const int shift = filters.shifts[entry(p.c)];
    // Adding half the divisor rounds to nearest, ties upward: with multiplier 1 and shift 1, 3
    // becomes 2 and -3 becomes -1. The shift must be at least 1.
    const int64_t scaled =
        (sum * filters.multipliers[entry(p.c)] + (int64_t{1} << (shift - 1))) >> shift;
    return static_cast<double>(std::clamp<int64_t>(scaled + ConvProblem::kOutputZeroPoint, 0, 255));
  });
  expectClose(actual, expected, 0.0);
}

}  // namespace

ConvProblem ConvProblem::ofFloats(Convolution conv, const Dims& inputSize) {
  conv.weights = randomValues(conv.outputs * filterSize(conv, inputSize), 1);
  conv.bias = randomValues(conv.outputs, 2);
  conv.slopes = randomValues(conv.outputs, 3);
  return {conv, randomArray(inputSize, 4, 4.0F)};
}

ConvProblem ConvProblem::ofBytes(Convolution conv, const Dims& inputSize, bool perChannel) {
  // All draws share one sequence, so adding or reordering any changes every later value, the input
  // included.
  std::mt19937 random(5);
  const auto between = [&](int low, int high) {
    return low + static_cast<int>(random() % (high - low + 1));
  };
  const int taps = filterSize(conv, inputSize);
  // A sum's spread is about 11000 * sqrt(taps); this brings it to about 70.
  const int shift = 38 + static_cast<int>(std::log2(taps) / 2);

  writer::QuantizedFilters& filters = conv.quantized.emplace();
  for (int i = 0; i < conv.outputs * taps; ++i) filters.weights.push_back(between(0, 255));
  for (int i = 0; i < conv.outputs; ++i) filters.bias.push_back(between(-9000, 9000));
  for (int i = 0; i < (perChannel ? conv.outputs : 1); ++i) {
    filters.weightZeroPoints.push_back(between(126, 129));
    filters.multipliers.push_back(between(1'400'000'000, 2'100'000'000));
    // Neighbouring channels differ in shift, so reading entry 0 for all of them shows up in the
    // result.
    filters.shifts.push_back(shift + i % 2);
  }
  return {conv, generate(inputSize, [&](const Dims&) { return between(0, 255); })};
}

writer::Graph ConvProblem::graph(const writer::Format& inputFormat) const {
  writer::Format in = inputFormat;
  writer::Format out;
  if (conv.quantized) {
    in.dataType = out.dataType = QenN_DataType::kUint8;
    in.zeroPoint = kInputZeroPoint;
    out.zeroPoint = kOutputZeroPoint;
  }
  writer::Graph graph;
  graph.output(graph.add(conv, graph.input(input.dims, in), out));
  return graph;
}

Dims ConvProblem::outputSize() const { return graph().middle().front().outputs.front().dims; }

void ConvProblem::expectResult(const Array& actual) const {
  conv.quantized ? expectBytes(*this, actual) : expectFloats(*this, actual);
}

}  // namespace zephyl::nn::test
