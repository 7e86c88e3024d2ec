#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// A caller's buffer of codes for a float tensor is refused both ways, before any float is read
// from it or written into it: the staging copy would move four bytes for each of its codes.
TEST_P(VulkanIo, CodesForAFloatTensorAreRefused) {
  const Dims dims = {1, 2, 3, 5};
  writer::Graph graph;
  graph.output(graph.input(dims));
  LiveNet net(graph, GetParam());
  ASSERT_EQ(net.created(), Result::kOk);
  std::vector<uint8_t> codes(static_cast<size_t>(dims.elements()), 7);
  std::vector<float> values(static_cast<size_t>(dims.elements()), 1.0F);
  for (const bool in : {true, false}) {
    SCOPED_TRACE(in ? "input" : "output");
    Kivo_Net_SetInputDataType(net.handle(), 0,
                              in ? QenN_DataType::kUint8 : QenN_DataType::kFloat32);
    Kivo_Net_SetInputData(net.handle(), 0, in ? static_cast<void*>(codes.data()) : values.data());
    Kivo_Net_SetOutputDataType(net.handle(), 0,
                               in ? QenN_DataType::kFloat32 : QenN_DataType::kUint8);
    Kivo_Net_SetOutputData(net.handle(), 0, in ? static_cast<void*>(values.data()) : codes.data());
    std::ranges::fill(codes, 7);
    EXPECT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kUnsupported);
    EXPECT_EQ(std::ranges::count(codes, 7), dims.elements());
  }
  vulkanValidationLog();  // a refused prepare leaves a recording unfinished; nothing runs it
}

// The caller's alignments pad the pitches from the innermost out, as on the CPU: a third word
// pads the batch item of a planar image and of a channel-last one, the channel of a planar volume,
// whose fourth pads the item. Each buffer is exactly as long as its last value's place, with two
// items, so a move by any other pitches reads or writes past it; the padding keeps its fill.
TEST_P(VulkanIo, CallerPitchesFollowTheAlignmentWords) {
  const struct {
    Dims dims;
    Layout layout;
    std::array<int32_t, 4> align;
    // In elements: batch, channel, depth slice, row, column.
    std::array<int64_t, 5> pitches;
  } kCases[] = {
      {{2, 5, 3, 7}, Layout::kNchw, {1, 1, 16, 1}, {112, 21, 21, 7, 1}},
      {{2, 3, 3, 5}, Layout::kNchw, {8, 32, 64, 1}, {128, 32, 32, 8, 1}},
      {{2, 5, 3, 7}, Layout::kNhwc, {8, 1, 16, 4}, {176, 1, 176, 56, 8}},
      {{2, 3, 3, 5, 2}, Layout::kNcdhw, {1, 1, 8, 64}, {128, 32, 15, 5, 1}},
  };
  constexpr float kUntouched = -7.0F;
  for (const auto& [dims, layout, align, pitches] : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "layout " << static_cast<int>(layout) << ", alignments " << align[0] << " "
                 << align[1] << " " << align[2] << " " << align[3]);
    // Every value's place in the padded buffer, in the order of a dense planar one.
    std::vector<size_t> places;
    for (int n = 0; n < dims.n; ++n)
      for (int c = 0; c < dims.c; ++c)
        for (int d = 0; d < dims.d; ++d)
          for (int y = 0; y < dims.h; ++y)
            for (int x = 0; x < dims.w; ++x)
              places.push_back(static_cast<size_t>(n * pitches[0] + c * pitches[1] +
                                                   d * pitches[2] + y * pitches[3] +
                                                   x * pitches[4]));
    const size_t length = *std::max_element(places.begin(), places.end()) + 1;
    std::vector<float> dense(places.size());
    for (size_t i = 0; i < dense.size(); ++i) dense[i] = static_cast<float>(i % 1000);
    const Layout planar = dims.d > 1 ? Layout::kNcdhw : Layout::kNchw;
    writer::Graph graph;
    graph.output(graph.input(dims));

    // Into the net from the padded buffer.
    {
      LiveNet net(graph, GetParam());
      ASSERT_EQ(net.created(), Result::kOk);
      std::vector<float> in(length, kUntouched);
      for (size_t i = 0; i < places.size(); ++i) in[places[i]] = dense[i];
      std::vector<float> out(dense.size(), kUntouched);
      Kivo_Net_SetInputLayout(net.handle(), 0, layout);
      Kivo_Net_SetInputAlign(net.handle(), 0, align.data());
      Kivo_Net_SetInputData(net.handle(), 0, in.data());
      Kivo_Net_SetOutputLayout(net.handle(), 0, planar);
      Kivo_Net_SetOutputData(net.handle(), 0, out.data());
      ASSERT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kOk);
      EXPECT_EQ(out, dense);
    }
    // Out of the net into the padded buffer.
    {
      LiveNet net(graph, GetParam());
      ASSERT_EQ(net.created(), Result::kOk);
      std::vector<float> out(length, kUntouched);
      Kivo_Net_SetInputLayout(net.handle(), 0, planar);
      Kivo_Net_SetInputData(net.handle(), 0, dense.data());
      Kivo_Net_SetOutputLayout(net.handle(), 0, layout);
      Kivo_Net_SetOutputAlign(net.handle(), 0, align.data());
      Kivo_Net_SetOutputData(net.handle(), 0, out.data());
      ASSERT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kOk);
      std::vector<float> expected(length, kUntouched);
      for (size_t i = 0; i < places.size(); ++i) expected[places[i]] = dense[i];
      EXPECT_EQ(out, expected);
    }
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
