#include "netwriter/ops/softmax.h"

#include <gtest/gtest.h>

#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Softmax;

// Every axis on batches of two, channels that do not fill a texel, depth slices, a row far
// below zero and a long row; each image also runs again at a smaller size.
TEST(VulkanSoftmax, NormalisesAlongEachAxis) {
  for (const Dims& dims : {Dims{2, 5, 3, 7}, Dims{2, 6, 4, 5, 3}, Dims{1, 3, 2, 300}}) {
    writer::Graph graph;
    const writer::Value input = graph.input(dims);
    for (const int axis : {Dims::kC, Dims::kH, Dims::kW}) {
      graph.output(graph.add(Softmax{axis}, input));
    }
    std::vector<Array> inputs = randomInputs(graph, 3, 6.0F);
    for (int x = 0; x < dims.w; ++x) inputs[0].at(1 % dims.n, 0, 0, x) = -500.0F - x;
    SCOPED_TRACE(testing::Message()
                 << dims.n << "x" << dims.c << "x" << dims.h << "x" << dims.w << "x" << dims.d);
    expectMatchesReference(graph, {.backends = onVulkan(),
                                   .inputs = std::move(inputs),
                                   .reshapeTo = {{1, dims.c, 2, 3, dims.d}}});
  }
}

}  // namespace
}  // namespace zephyl::nn::test
