#include <gtest/gtest.h>

#include "nn/gpu/vulkan/pipeline.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {
namespace {

class VulkanIo : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanIo, onVulkan());

// Input straight to Output: the two moves alone, with channels that fill no whole texel, depth and
// batch.
TEST_P(VulkanIo, ValuesComeBackAsTheyWent) {
  for (const Dims& dims : {Dims{2, 5, 7, 9}, Dims{1, 6, 3, 11}, Dims{2, 3, 4, 5, 3}}) {
    SCOPED_TRACE(::testing::Message() << dims.c << " channels, depth " << dims.d);
    writer::Graph graph;
    graph.output(graph.input(dims));
    expectMatchesReference(graph, {.backends = {GetParam()}});
  }
}

// The caller's orders and alignments, through the net's own calls: a channel-last input with
// padded pixels and rows comes out planar with padded rows.
TEST_P(VulkanIo, ChannelLastAndPaddedCallersKeepTheirOrder) {
  const Dims dims = {2, 5, 3, 7};
  writer::Graph graph;
  graph.output(graph.input(dims));
  LiveNet net(graph, GetParam());
  ASSERT_EQ(net.created(), Result::kOk);
  QenN_Net* handle = net.handle();
  const std::array<int32_t, 4> lastAlign = {8, 64, 1, 1};  // pixel of 8, rows of 64 floats
  const std::array<int32_t, 4> planarAlign = {16, 1, 1, 1};
  constexpr float kUntouched = -7.0F;
  const auto at = [&](int n, int c, int y, int x) {  // channel-last, padded
    return ((n * dims.h + y) * 64) + x * 8 + c;
  };
  std::vector<float> in(static_cast<size_t>(dims.n * dims.h * 64), kUntouched);
  for (int n = 0; n < dims.n; ++n)
    for (int c = 0; c < dims.c; ++c)
      for (int y = 0; y < dims.h; ++y)
        for (int x = 0; x < dims.w; ++x) in[at(n, c, y, x)] = float(((n * 5 + c) * 3 + y) * 7 + x);
  std::vector<float> out(static_cast<size_t>(dims.n * dims.c * dims.h * 16), kUntouched);
  Kivo_Net_SetInputLayout(handle, 0, Layout::kNhwc);
  Kivo_Net_SetInputAlign(handle, 0, lastAlign.data());
  Kivo_Net_SetInputData(handle, 0, in.data());
  Kivo_Net_SetOutputAlign(handle, 0, planarAlign.data());
  Kivo_Net_SetOutputData(handle, 0, out.data());
  ASSERT_EQ(Kivo_Net_Forward(handle, nullptr), Result::kOk);
  for (int plane = 0; plane < dims.n * dims.c; ++plane) {
    for (int y = 0; y < dims.h; ++y) {
      for (int x = 0; x < dims.w; ++x) {
        ASSERT_EQ(out[(plane * dims.h + y) * 16 + x], float((plane * 3 + y) * 7 + x))
            << plane << ", " << y << ", " << x;
      }
    }
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// The Output writes the values and nothing else: what the caller keeps in its padding stays, and
// padding after the last value, which may lie outside the caller's buffer, is not touched.
TEST_P(VulkanIo, OnlyTheValuesAreWritten) {
  const Dims dims = {2, 3, 3, 7};
  writer::Graph graph;
  graph.output(graph.input(dims));
  LiveNet net(graph, GetParam());
  ASSERT_EQ(net.created(), Result::kOk);
  const std::array<int32_t, 4> padded = {16, 64, 1, 1};  // rows of 16, planes of 64 floats
  const size_t end = ((dims.n * dims.c - 1) * 64) + ((dims.h - 1) * 16) + dims.w;
  constexpr float kUntouched = -7.0F;
  std::vector<float> in(static_cast<size_t>(dims.n * dims.c * dims.h * dims.w), 1.0F);
  std::vector<float> out(end + 64, kUntouched);
  Kivo_Net_SetInputData(net.handle(), 0, in.data());
  Kivo_Net_SetOutputAlign(net.handle(), 0, padded.data());
  Kivo_Net_SetOutputData(net.handle(), 0, out.data());
  ASSERT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kOk);
  for (size_t i = 0; i < out.size(); ++i) {
    const bool value = i < end && i % 64 < static_cast<size_t>(dims.h * 16) && i % 16 < 7U;
    ASSERT_EQ(out[i], value ? 1.0F : kUntouched) << i;
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

TEST(VulkanRecording, OnlyAnEndedRecordingIsSubmitted) {
  QenN_Net net{};
  ASSERT_EQ(VulkanInit(&net), 0U);
  const uint32_t context = VulkanGetContextIndex(&net);
  EXPECT_EQ(VulkanSubmitAndWait(context), Result::kRunFailed);  // nothing recorded yet
  ASSERT_EQ(VulkanBeginCommands(context), Result::kOk);
  EXPECT_EQ(VulkanSubmitAndWait(context), Result::kRunFailed);  // as after a failed prepare
  ASSERT_EQ(VulkanBeginCommands(context), Result::kOk);         // starts over
  ASSERT_EQ(VulkanEndCommands(context), Result::kOk);
  EXPECT_EQ(VulkanSubmitAndWait(context), Result::kOk);
  EXPECT_EQ(VulkanSubmitAndWait(kVulkanNoContext), Result::kRunFailed);
  VulkanUninit();
}

}  // namespace
}  // namespace zephyl::nn::test
