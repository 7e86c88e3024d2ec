#include <gtest/gtest.h>

#include "nn/gpu/vulkan/pipeline.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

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
