#include "netwriter/ops/deconvolution.h"

#include <gtest/gtest.h>

#include <cmath>

#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Deconvolution;

class VulkanDeconvolution : public testing::TestWithParam<Backend> {
 protected:
  static writer::Graph graphWith(Deconvolution deconv, const Dims& input) {
    const int taps = input.c / deconv.groups * deconv.kernel.h * deconv.kernel.w;
    deconv.weights =
        randomValues(deconv.outputs * taps, 1, 4.0F / std::sqrt(static_cast<float>(taps)));
    deconv.bias = randomValues(deconv.outputs, 2);
    deconv.slopes = randomValues(deconv.outputs, 3);
    return graphOf(deconv, {input});
  }
};
INSTANTIATE_ON_BACKENDS(VulkanDeconvolution, onVulkan());

TEST_P(VulkanDeconvolution, EveryWindowCropAndActivationMatchesTheReference) {
  const struct {
    Deconvolution deconv;
    Dims input;
  } kCases[] = {
      {{.outputs = 6, .kernel = {2, 2}, .stride = {2, 2}}, {2, 5, 7, 9}},
      {{.outputs = 5,
        .kernel = {3, 3},
        .stride = {2, 2},
        .pads = {1, 1, 2, 0},
        .outputPadding = {0, 1, 1, 3},
        .padValue = 0.5F,
        .activation = Activation::kPrelu},
       {2, 6, 5, 6}},
      {{.outputs = 7,
        .kernel = {3, 2},
        .stride = {1, 3},
        .dilation = {2, 1},
        .padMode = PadMode::kSame,
        .activation = Activation::kRelu6},
       {1, 4, 6, 5}},
      {{.outputs = 3, .kernel = {4, 4}, .stride = {2, 2}, .activation = Activation::kRelu},
       {2, 9, 3, 4}},
  };
  for (const auto& [deconv, input] : kCases) {
    SCOPED_TRACE(::testing::Message() << deconv.kernel.h << "x" << deconv.kernel.w << " stride "
                                      << deconv.stride.h << "x" << deconv.stride.w);
    expectMatchesReference(graphWith(deconv, input),
                           {.backends = {GetParam()}, .reshapeTo = {{1, input.c, 3, 2}}});
  }
}

TEST_P(VulkanDeconvolution, GroupsAreRefused) {
  const writer::Graph graph =
      graphWith({.outputs = 4, .kernel = {2, 2}, .stride = {2, 2}, .groups = 2}, {1, 4, 3, 3});
  EXPECT_EQ(resultOf(graph, GetParam()), Result::kUnsupported);
}

}  // namespace
}  // namespace zephyl::nn::test
