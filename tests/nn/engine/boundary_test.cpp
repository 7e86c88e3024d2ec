/*
 * Feeds an input straight to the output and requires exact equality, also after a reshape.
 */
#include <gtest/gtest.h>
#include "nn/support/net_tester.h"
namespace zephyl::nn::test {
TEST(Boundary, PassesValuesThrough) {
  writer::Graph graph;
  graph.output(graph.input({2, 3, 5, 7}));
  expectMatchesReference(graph, {.reshapeTo = {{1, 3, 4, 3}}, .toleranceFactor = 0});
}
}  // namespace zephyl::nn::test
