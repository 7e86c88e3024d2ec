#include "netwriter/ops/pooling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "nn/ops/pooling/pooling_cpu.h"
#include "nn/ops/pooling/pooling_opencl.h"
#include "nn/ops/pooling/pooling_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Pooling;
using enum PoolType;

writer::Graph poolingGraph(const Pooling& pooling, const Dims& input) {
  writer::Graph graph;
  graph.output(graph.add(pooling, graph.input(input)));
  return graph;
}

// Windows inside the input, windows that reach past its edge, borders counted at the pad value,
// and whole planes, on two batch items of five channels.
TEST(VulkanPooling, MatchesTheReference) {
  const struct {
    Pooling pooling;
    Dims input;
  } kCases[] = {
      {{.type = kMax, .window = {2, 2, 2, 2}}, {2, 5, 8, 10}},
      {{.type = kMax, .window = {3, 3, 1, 1}, .pads = {1, 1, 1, 1}}, {2, 5, 7, 9}},
      {{.type = kMax, .window = {2, 2, 2, 2}, .style = PoolStyle::kRoundUp}, {2, 5, 5, 7}},
      {{.type = kAverage,
        .window = {3, 3, 2, 2},
        .style = PoolStyle::kRoundUp,
        .pads = {1, 1, 1, 1},
        .padValue = 0.5F},
       {2, 5, 9, 9}},
      {{.type = kAverage, .window = {2, 3, 2, 3}}, {2, 5, 5, 7}},  // an unused edge
      {{.type = kAverage, .window = {3, 2, 1, 2}}, {2, 5, 7, 9}},
      {{.type = kAverage, .global = true}, {2, 5, 7, 9}},
      {{.type = kMax, .global = true}, {2, 5, 3, 37}},
      // As large as the input but padded: still windowed, so the border is read.
      {{.type = kMax, .window = {7, 9, 1, 1}, .pads = {1, 0, 0, 1}}, {2, 5, 7, 9}},
      // Marked global but padded: the windows of the input's size slide over the border.
      {{.type = kMax, .global = true, .style = PoolStyle::kRoundUp, .pads = {1, 1, 1, 1}},
       {2, 5, 5, 7}},
      {{.type = kAverage,
        .window = {7, 9, 1, 1},
        .style = PoolStyle::kRoundUp,
        .pads = {0, 1, 0, 1},
        .padValue = -2.0F},
       {2, 5, 7, 9}},
  };
  for (const auto& [pooling, dims] : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << pooling.window.kernelH << "x" << pooling.window.kernelW
                 << (pooling.global ? " global" : "") << (pooling.pads.any() ? " padded" : ""));
    expectMatchesReference(poolingGraph(pooling, dims), {.backends = onVulkan()});
  }
}

// The bordered copy and the row of a global layer are planned blocks: a smaller input after a
// reshape runs in the same blocks, with the extents of its own sizes.
TEST(VulkanPooling, ReshapesIntoItsPlannedBlocks) {
  const Pooling kPoolings[] = {
      {.type = kMax, .window = {3, 3, 2, 2}, .pads = {1, 1, 1, 1}},
      {.type = kAverage, .global = true},
  };
  for (const Pooling& pooling : kPoolings) {
    SCOPED_TRACE(pooling.global ? "global" : "padded");
    expectMatchesReference(poolingGraph(pooling, {2, 5, 9, 11}),
                           {.backends = onVulkan(), .reshapeTo = {{2, 3, 5, 6}}});
  }
}

class VulkanPoolingLayer : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanPoolingLayer, onVulkan());

// A window of the whole input marks the layer global at init, but only when nothing is padded.
TEST_P(VulkanPoolingLayer, OnlyAnUnpaddedWholeInputWindowBecomesGlobal) {
  const Dims dims = {2, 5, 5, 7};
  const struct {
    PoolWindow window;
    Pads pads;
    uint32_t global;
  } kCases[] = {{{5, 7, 1, 1}, {}, 1U},
                {{5, 7, 1, 1}, {1, 0, 0, 0}, 0U},
                {{3, 7, 1, 1}, {}, 0U},   // as wide as the input, not as tall
                {{5, 3, 1, 1}, {}, 0U}};  // as tall, not as wide
  for (const auto& [window, pads, global] : kCases) {
    const Pooling pooling = {
        .type = kAverage, .window = window, .style = PoolStyle::kRoundUp, .pads = pads};
    LiveNet net(poolingGraph(pooling, dims), GetParam());
    const Array input = randomInputs(poolingGraph(pooling, dims), 4)[0];
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    EXPECT_EQ(net.middleEnvClass(), QenN_PoolingVkEnv::kClassId);
    EXPECT_EQ(net.middleLayer<QenN_PoolingLayer>().global_pooling, global);
  }
}

// A mean that leaves some of its border out of the divisor has no form here.
TEST_P(VulkanPoolingLayer, AMeanThatSkipsPadsInItsDivisorIsRefused) {
  const Pooling pooling = {.type = kAverage,
                           .window = {3, 3, 2, 2},
                           .style = PoolStyle::kRoundAsAsked,
                           .pads = {1, 1, 1, 1},
                           .excludePad = true};
  EXPECT_EQ(resultOf(poolingGraph(pooling, {2, 5, 7, 9}), GetParam()), Result::kUnsupported);
}

// Stored pads of an int32 each around a side: the bordered input would pass what an int32 holds,
// and is refused where the net is made, where it once wrapped to a copy narrower than the input.
TEST_P(VulkanPoolingLayer, PadsThatNoBorderedInputHoldsAreRefused) {
  const Pooling pooling = {.type = kMax, .window = {3, 3, 1, 1}, .pads = {1, 1, 1, 1}};
  if (GetParam().select != nullptr) GetParam().select();
  writer::Model model = write(poolingGraph(pooling, {2, 5, 7, 9}), GetParam().target);
  QenN_PoolingLayer& layer = storedOp<QenN_PoolingLayer>(model).layer;
  layer.pads.left = layer.pads.right = INT32_MAX;
  EXPECT_EQ(LiveNet(model).created(), Result::kBadArgument);
}

// A 3x3 stride-2 window on a 2x2 plane, on every device. Under the pad-mode rule the stored pads
// are the whole border, and the output of 1 x 1 comes only from the rule's rounding toward zero:
// the window reaches past them, and Vulkan refuses the layer. The writer plans the CPU's and
// OpenCL's border for what the window reaches, so they give the plane's maximum or mean. Styles
// that round up border the input with what the last window needs, as do stored pads that hold it;
// those run everywhere and match the reference.
TEST(PoolingOnEveryDevice, WindowsPastTheStoredPads) {
  const struct {
    Pooling pooling;
    bool pastThePads;
  } kCases[] = {
      {{.type = kMax, .window = {3, 3, 2, 2}}, true},
      {{.type = kAverage, .window = {3, 3, 2, 2}}, true},
      {{.type = kMax, .window = {3, 3, 2, 2}, .style = PoolStyle::kRoundUp}, false},
      {{.type = kMax, .window = {3, 3, 2, 2}, .pads = {0, 0, 1, 1}}, false},
  };
  const Dims input{2, 3, 2, 2};
  Backends backends = everywhere();
  for (const Backend& backend : onVulkan()) backends.push_back(backend);
  for (const auto& [pooling, pastThePads] : kCases) {
    const writer::Graph graph = poolingGraph(pooling, input);
    for (const Backend& backend : backends) {
      SCOPED_TRACE(::testing::Message()
                   << backend.name << ", style " << static_cast<int>(pooling.style) << ", type "
                   << static_cast<int>(pooling.type));
      if (!pastThePads) {
        expectMatchesReference(graph, {.backends = {backend}});
        continue;
      }
      if (backend.select != nullptr) backend.select();
      LiveNet net(graph, backend);
      const std::vector<Array> inputs = randomInputs(graph);
      const Result result = net.run(inputs);
      if (std::string_view(backend.name).starts_with("Vulkan")) {
        EXPECT_EQ(result, Result::kBadArgument);
        EXPECT_TRUE(net.outputsUntouched());
        continue;
      }
      ASSERT_EQ(result, Result::kOk);
      // The window holds the whole plane.
      const Array& in = inputs[0];
      const Array& out = net.outputs()[0];
      ASSERT_EQ(out.dims, (Dims{2, 3, 1, 1}));
      for (int n = 0; n < input.n; ++n) {
        for (int c = 0; c < input.c; ++c) {
          const std::array<double, 4> plane = {in.at(n, c, 0, 0), in.at(n, c, 0, 1),
                                               in.at(n, c, 1, 0), in.at(n, c, 1, 1)};
          const double expected = pooling.type == kMax
                                      ? *std::max_element(plane.begin(), plane.end())
                                      : (plane[0] + plane[1] + plane[2] + plane[3]) / 4.0;
          EXPECT_NEAR(out.at(n, c, 0, 0), expected, 2.0 * backend.tolerance) << n << ", " << c;
        }
      }
    }
  }
}

// The same layer with the CPU's and OpenCL's words planned for the stored pads alone, as an image
// written from the layer's words would hold them: no scratch for a border on the CPU, none built
// on OpenCL. The CPU finds its scratch short (1); OpenCL refuses the window past its border (2),
// as Vulkan does.
TEST(PoolingOnEveryDevice, WindowsPastABorderPlannedForTheStoredPadsAlone) {
  const Dims input{2, 3, 2, 2};
  const writer::Graph graph = poolingGraph({.type = kMax, .window = {3, 3, 2, 2}}, input);
  Backends backends = everywhere();
  for (const Backend& backend : onVulkan()) backends.push_back(backend);
  for (const Backend& backend : backends) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    writer::Model model = write(graph, backend.target);
    Result expected = Result::kBadArgument;
    if (backend.target.device == QenN_DeviceCode::kCpu) {
      storedEnv<QenN_PoolingCpuEnv>(model).ws_size = 0;
      expected = Result::kNoMemory;
    }
    if (backend.target.device == QenN_DeviceCode::kOpenCl) {
      storedEnv<QenN_PoolingOclEnv>(model).pool_args.built = {};
    }
    ::testing::internal::CaptureStdout();
    LiveNet net(model);
    const Result result = net.run(randomInputs(graph));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, expected);
    EXPECT_TRUE(net.outputsUntouched());
  }
}

}  // namespace
}  // namespace zephyl::nn::test
