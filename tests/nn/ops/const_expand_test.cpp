// Constant expansion: channels of one value after the input's.
#include "netwriter/ops/const_expand.h"

#include <gtest/gtest.h>

#include "nn/ops/shape/const_expand.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::ConstExpand;

// Odd rows, so that a work item's second row hangs over the plane; the fill in half is exact.
TEST(ConstExpand, AppendsChannelsOfTheFill) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 3, 5, 7});
  for (const int added : {0, 1, 6}) graph.output(graph.add(ConstExpand{-2.5F, added}, input));
  expectMatchesReference(graph, {.backends = onOpenCl(), .toleranceFactor = 0});
  expectMatchesReference(graphOf(ConstExpand{0.75F, 2}, {{2, 3, 4, 6, 3}}),
                         {.backends = onOpenCl(), .toleranceFactor = 0});
}

TEST(ConstExpand, GrowsOnlyTheChannelAxis) {
  EXPECT_EQ(graphOf(ConstExpand{1.0F, 4}, {{2, 3, 5, 7, 2}}).middle()[0].outputs[0].dims,
            (Dims{2, 7, 5, 7, 2}));
  EXPECT_EQ(shapeResult(ConstExpand{1.0F, -4}, {{2, 3, 5, 7}}), Result::kBadArgument);
  for (const Backend& backend : onOpenCl()) {
    LiveNet net(graphOf(ConstExpand{}, {{1, 2, 3, 4}}), backend);
    net.middleLayer<QenN_ConstExpandLayer>().axis = 2;
    EXPECT_EQ(net.run(std::vector{Array({1, 2, 3, 4})}), Result::kUnsupported);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
