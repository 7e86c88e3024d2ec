// The 8-bit concat against its integer formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "netwriter/ops/shape.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Concat;

Backend bytes() {
  Backend backend = cpuFloat();
  backend.target.dataType = QenN_DataType::kUint8;
  return backend;
}

// Inputs 0, 1 and 2 get 90, 120 and 150, all different from the output's 110, so using the wrong
// zero point shifts the bytes.
int32_t zeroPointOf(size_t input) { return static_cast<int32_t>(90 + 30 * input); }
constexpr int32_t kOutZero = 110;

writer::Graph graphOf(const Concat& op, const std::vector<Dims>& sizes) {
  writer::Graph graph;
  std::vector<writer::Value> inputs;
  for (size_t i = 0; i < sizes.size(); ++i) {
    inputs.push_back(graph.input(sizes[i], {.zeroPoint = zeroPointOf(i)}));
  }
  graph.output(graph.add(op, inputs, {.zeroPoint = kOutZero}));
  return graph;
}

TEST(ConcatBytes, RequantisesEachInput) {
  // Over 2^22 these are factors of about 1, 1.3 and 0.7. Cases with two inputs leave the third out
  // of the formula.
  const std::vector<int32_t> multipliers = {1 << 22, 5452595, 2936013};
  const struct {
    int axis;
    std::vector<Dims> sizes;
    int32_t shift = 22;
  } cases[] = {
      {Dims::kC, {{2, 3, 4, 13}, {2, 1, 4, 13}, {2, 2, 4, 13}}},
      {Dims::kH, {{2, 3, 4, 13}, {2, 3, 1, 13}}},
      {Dims::kW, {{2, 3, 4, 13}, {2, 3, 4, 3}, {2, 3, 4, 6}}},
      {Dims::kC, {{1, 2, 3, 8}, {1, 2, 3, 8}}, 23},  // half of each multiplier
  };
  for (const auto& test : cases) {
    const Concat op{.axis = test.axis, .multipliers = multipliers, .shift = test.shift};
    std::vector<Array> inputs;
    for (size_t i = 0; i < test.sizes.size(); ++i) {
      Array array = randomArray(test.sizes[i], static_cast<uint32_t>(i + 1));
      // Maps -1 to 0 and 1 to 255, in whole steps, so the doubles hold exact byte values.
      for (double& value : array.values) value = std::round((value + 1.0) * 127.5);
      inputs.push_back(array);
    }
    LiveNet net(graphOf(op, test.sizes), bytes());
    ASSERT_EQ(net.run(inputs), Result::kOk);
    // The joined values, each by its own input's formula.
    Dims dims = test.sizes[0];
    // The joined axis is summed from zero: along C, 3 + 1 + 2 = 6.
    dims[test.axis] = 0;
    for (const Dims& size : test.sizes) dims[test.axis] += size[test.axis];
    expectClose(
        net.outputs()[0],
        generate(dims,
                 [&](const Dims& p) -> double {
                   Dims at = p;
                   size_t k = 0;
                   // Finds the input that owns the position. With C lengths 3, 1 and 2, channel 5
                   // becomes 2, then 1, and stops at input 2, channel 1. The loop ends because
                   // positions stay below the summed length.
                   while (at[test.axis] >= test.sizes[k][test.axis]) {
                     at[test.axis] -= test.sizes[k][test.axis];
                     ++k;
                   }
                   const int64_t acc =
                       (static_cast<int64_t>(inputs[k][at]) - zeroPointOf(k)) * multipliers[k];
                   // Adding half before the shift rounds to nearest, ties upward: at shift 23 with
                   // multiplier 2^22, a difference of 1 gives 1 and -1 gives 0.
                   const int64_t half = int64_t{1} << (test.shift - 1);
                   // The output zero point goes in before the clamp: byte 255 of input 0 gives 165
                   // + 110 = 275, stored as 255.
                   return std::clamp<int64_t>(kOutZero + ((acc + half) >> test.shift), 0, 255);
                 }),
        0);
  }
}

TEST(ConcatBytes, RefusesWhatItCannotJoin) {
  const Dims dims{1, 2, 3, 8};
  // Nine inputs are already refused when the net is created, so nothing is run.
  LiveNet nine(graphOf(Concat{}, std::vector(9, dims)), bytes());
  EXPECT_EQ(nine.created(), Result::kBadArgument);
  const Concat withConstant{.constant = std::vector(48, 0.5F), .constantDims = dims};
  EXPECT_EQ(LiveNet(graphOf(withConstant, {dims}), bytes()).run(std::vector{Array(dims)}),
            Result::kUnsupported);
}

}  // namespace
}  // namespace zephyl::nn::test
