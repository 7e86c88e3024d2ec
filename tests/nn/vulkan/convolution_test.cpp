#include "netwriter/ops/convolution.h"

#include <gtest/gtest.h>

#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Convolution;

class VulkanConvolution : public testing::TestWithParam<Backend> {
 protected:
  void expectMatches(const writer::Graph& graph, std::vector<Dims> reshapeTo = {}) {
    expectMatchesReference(graph, {.backends = {GetParam()}, .reshapeTo = std::move(reshapeTo)});
  }
};
INSTANTIATE_ON_BACKENDS(VulkanConvolution, onVulkan());

Convolution withParams(Convolution conv, int inputChannels) {
  const int taps = inputChannels / conv.groups * conv.kernel.h * conv.kernel.w;
  conv.weights = randomValues(conv.outputs * taps, 1, 12.0F / std::sqrt(static_cast<float>(taps)));
  conv.bias = randomValues(conv.outputs, 2);
  conv.slopes = randomValues(conv.outputs, 3);
  return conv;
}

TEST_P(VulkanConvolution, APlainWindowMatchesTheReference) {
  const Dims input = {2, 5, 9, 11};
  expectMatches(graphOf(
      withParams({.outputs = 6, .kernel = {3, 3}, .padMode = PadMode::kSame}, input.c), {input}));
}

}  // namespace
}  // namespace zephyl::nn::test
