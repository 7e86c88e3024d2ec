/*
 * Runs concat layers through small graphs and checks three things: outputs equal to a reference
 * evaluation on chosen backends, the inferred output dims, and the result code for joins that must
 * be refused. The helpers change one axis of a shared size, so inputs either differ only along the
 * joined axis or disagree in exactly the axis under test.
 */
#include <gtest/gtest.h>

#include "netwriter/ops/shape.h"
#include "nn/ops/shape/concat.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Concat;

// Four different lengths, so that a join along the wrong axis shows in the output's dims.
constexpr Dims kSize{2, 3, 5, 7};

Dims withLength(int axis, int length) {
  Dims dims = kSize;
  dims[axis] = length;
  return dims;
}

Concat withConstant(int axis, const Dims& dims) {
  return {.axis = axis, .constant = randomValues(dims.elements(), 9), .constantDims = dims};
}

TEST(Concat, JoinsInputsAndAConstantAlongEachAxis) {
  // N is matched on OpenCL only and W on the CPU only, in step with the last test, where the
  // default backend refuses N and OpenCL refuses W.
  const std::pair<int, Backends> axes[] = {{Dims::kN, onOpenCl()},
                                           {Dims::kC, everywhere()},
                                           {Dims::kH, everywhere()},
                                           {Dims::kW, onCpu()}};
  for (const auto& [axis, backends] : axes) {
    SCOPED_TRACE(axis);
    writer::Graph graph;
    // Along the joined axis the three outputs measure 2 + 5 + 1 = 8, then 8 + 3 = 11 with the
    // constant, then 2 + 3 = 5 for the first input and the constant.
    const std::vector inputs{graph.input(withLength(axis, 2)), graph.input(withLength(axis, 5)),
                             graph.input(withLength(axis, 1))};
    graph.output(graph.add(Concat{axis}, inputs));
    graph.output(graph.add(withConstant(axis, withLength(axis, 3)), inputs));
    graph.output(graph.add(withConstant(axis, withLength(axis, 3)), inputs[0]));
    expectMatchesReference(graph, {.backends = backends, .toleranceFactor = 0});
  }
}

TEST(Concat, ActivatesAndFollowsAReshape) {
  writer::Graph graph;
  const std::vector inputs{graph.input(kSize), graph.input(kSize), graph.input(kSize)};
  for (const Activation activation : kActivations) {
    // Nine values, one for each joined channel of three inputs with 3; the reshape keeps C at 3,
    // so they still fit.
    graph.output(graph.add(Concat{Dims::kC, activation, randomValues(9, 1)}, inputs));
  }
  expectMatchesReference(graph, {.inputs = randomInputs(graph, 1, 8.0F),
                                 .reshapeTo = std::vector(3, Dims{1, 3, 2, 5})});
}

TEST(Concat, CountsItsAxesInMemoryOrderWhenThereIsADepth) {
  const Dims deep{1, 2, 3, 4, 5};
  EXPECT_EQ(Described<QenN_ConcatLayer>(Concat{2}, {deep, deep}).output(), (Dims{1, 2, 3, 4, 10}));
  // The order is N, C, D, H, W: axis 2 doubled D above, and axis 3 doubles H from 3 to 6.
  EXPECT_EQ(Described<QenN_ConcatLayer>(Concat{3}, {deep, deep}).output(), (Dims{1, 2, 6, 4, 5}));
  // Two slices are already a depth.
  const Dims two{1, 2, 3, 4, 2};
  EXPECT_EQ(Described<QenN_ConcatLayer>(Concat{2}, {two, two}).output(), (Dims{1, 2, 3, 4, 4}));
  // A lone input and its constant count the axes N, C, H, W, D, depth or not.
  const Concat lone{.axis = 2, .constant = randomValues(deep.elements(), 9), .constantDims = deep};
  EXPECT_EQ(Described<QenN_ConcatLayer>(lone, {deep}).output(), (Dims{1, 2, 6, 4, 5}));
  expectMatchesReference(graphOf(Concat{}, {deep, deep}),
                         {.backends = onOpenCl(), .toleranceFactor = 0});
  // OpenCL joins along N, C and H of planes only: the depth's axes 2 and 3 are refused.
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(Concat{2}, {deep, deep}), backend), Result::kBadArgument);
    EXPECT_EQ(resultOf(graphOf(Concat{3}, {deep, deep}), backend), Result::kBadArgument);
  }
}

TEST(Concat, ReportsWhatItCannotJoin) {
  EXPECT_EQ(shapeResult(Concat{}, {kSize}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(Concat{5}, {kSize, kSize}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(Concat{-1}, {kSize, kSize}), Result::kBadArgument);
  // Lengths whose sum passes an int, and a sum within one that no tensor holds.
  EXPECT_EQ(shapeResult(Concat{Dims::kW}, std::vector<Dims>(2, {1, 1, 1, 1 << 30})),
            Result::kBadArgument);
  // Three times 2^29 is 1,610,612,736 and fits an int, while twice 2^30 above is 2^31, one past
  // the largest.
  EXPECT_EQ(shapeResult(Concat{Dims::kW}, std::vector<Dims>(3, {1, 1, 1, 1 << 29})),
            Result::kBadArgument);
  EXPECT_EQ(resultOf(graphOf(Concat{Dims::kN}, {kSize, kSize})), Result::kUnsupported);

  for (const Backend& backend : oneOfEachDevice()) {
    SCOPED_TRACE(backend.name);
    const Dims lower = withLength(Dims::kH, 4);
    EXPECT_EQ(resultOf(graphOf(Concat{}, {kSize, lower}), backend), Result::kBadArgument);
    // A constant obeys the same rule as an input: its H of 4 against 5 is refused when joining
    // along C.
    EXPECT_EQ(resultOf(graphOf(withConstant(Dims::kC, lower), {kSize}), backend),
              Result::kBadArgument);

    const bool limited = backend.target.device == QenN_DeviceCode::kOpenCl;
    const Result beyondTheLimit = limited ? Result::kBadArgument : Result::kOk;
    EXPECT_EQ(resultOf(graphOf(Concat{}, std::vector(17, kSize)), backend), Result::kOk);
    // OpenCL takes 17 inputs at most; the other devices run 18 as well.
    EXPECT_EQ(resultOf(graphOf(Concat{}, std::vector(18, kSize)), backend), beyondTheLimit);
    EXPECT_EQ(resultOf(graphOf(Concat{Dims::kW}, {kSize, kSize}), backend), beyondTheLimit);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
