// YUV frames through Vulkan's Input and Output, against the CPU's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "nn/core/io_layers.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using Alignments = std::array<int32_t, 4>;
constexpr Alignments kDense = {1, 1, 1, 1};
constexpr uint8_t kUntouched = 0xEE;  // no code below 200 that the frames hold

struct Side {
  Layout layout;
  Alignments alignments = kDense;
};

// The places of a frame's codes, luma first, spelled out once more: chroma rows of W codes for
// NV21 and NV12, two planes of W / 2 for I420.
std::vector<int> places(const Side& side, const Dims& s) {
  // A word below 1 pads as 1.
  Alignments a = side.alignments;
  for (int32_t& word : a) word = std::max(word, 1);
  std::vector<int> found;
  const int row = alignUp(s.w, a[0]), plane = alignUp(row * s.h, a[1]);
  for (int n = 0, frame = 0; n < s.n; ++n, frame += alignUp(2 * plane, a[2])) {
    const auto rows = [&](int start, int pitch, int count, int width) {
      for (int i = 0; i < count * width; ++i)
        found.push_back(frame + start + i / width * pitch + i % width);
    };
    rows(0, row, s.h, s.w);
    if (side.layout != Layout::kI420) {
      rows(plane, row, s.h / 2, s.w);
      continue;
    }
    const int pitch = alignUp(s.w / 2, a[0]);
    rows(plane, pitch, s.h / 2, s.w / 2);
    rows(plane + alignUp(pitch * (s.h / 2), a[1]), pitch, s.h / 2, s.w / 2);
  }
  return found;
}

// A buffer that ends with its last code.
std::vector<uint8_t> frames(const Side& side, const Dims& dims, int first) {
  const std::vector<int> at = places(side, dims);
  std::vector<uint8_t> bytes(*std::ranges::max_element(at) + 1, kUntouched);
  for (size_t i = 0; i < at.size(); ++i) bytes[at[i]] = static_cast<uint8_t>((i + first) % 200);
  return bytes;
}

Result forward(QenN_Net* net, const Side& from, const void* input, const Side& to, void* output) {
  Kivo_Net_SetInputDataType(net, 0, QenN_DataType::kUint8);
  Kivo_Net_SetInputLayout(net, 0, from.layout);
  Kivo_Net_SetInputAlign(net, 0, from.alignments.data());
  Kivo_Net_SetInputData(net, 0, input);
  Kivo_Net_SetOutputDataType(net, 0, QenN_DataType::kUint8);
  Kivo_Net_SetOutputLayout(net, 0, to.layout);
  Kivo_Net_SetOutputAlign(net, 0, to.alignments.data());
  Kivo_Net_SetOutputData(net, 0, output);
  return Kivo_Net_Forward(net, nullptr);
}

writer::Graph passThrough(const Dims& dims, Layout layout) {
  writer::Graph graph;
  graph.output(graph.input(dims, {QenN_DataType::kUint8, layout}));
  return graph;
}

class VulkanYuvIo : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanYuvIo, vulkanCodes());

// Every code lands where the CPU puts it, chroma pairs exchanged between NV21 and NV12, and the
// caller's padding and whatever lies past its last code are left alone, as the CPU leaves them:
// odd sizes, two frames, padded pitches.
TEST_P(VulkanYuvIo, FramesLandWhereTheCpuPutsThem) {
  struct Case {
    Layout tensor;
    Side from, to;
  };
  const Case cases[] = {
      {Layout::kNv21, {Layout::kNv21}, {Layout::kNv21}},
      {Layout::kNv21, {Layout::kNv12}, {Layout::kNv12}},
      {Layout::kNv12, {Layout::kNv21, {8, 1, 1, 1}}, {Layout::kNv12}},
      {Layout::kNv21, {Layout::kNv21}, {Layout::kNv12, {4, 8, 16, 32}}},
      {Layout::kI420, {Layout::kI420}, {Layout::kI420}},
      {Layout::kI420, {Layout::kI420, {4, 8, 16, 32}}, {Layout::kI420, {8, 1, 1, 1}}},
      // A third word that pads two frames of 3 x 7 apart by more than two luma planes.
      {Layout::kNv21, {Layout::kNv12, {4, 8, 32, 1}}, {Layout::kNv21, {2, 8, 32, 1}}},
      {Layout::kI420, {Layout::kI420, {2, 8, 32, 1}}, {Layout::kI420, {4, 8, 32, 1}}},
      // Frames further apart than their planes' padding makes them.
      {Layout::kNv21, {Layout::kNv21, {1, 2, 64, 1}}, {Layout::kNv21, {2, 1, 128, 1}}},
      {Layout::kI420, {Layout::kI420, {2, 1, 128, 1}}, {Layout::kI420, {1, 4, 64, 1}}},
  };
  for (const Dims& dims :
       {Dims{1, 2, 6, 16}, Dims{2, 2, 4, 10}, Dims{1, 2, 5, 9}, Dims{2, 2, 3, 7}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << toInt(c.from.layout) << " to " << toInt(c.to.layout) << " by "
                   << toInt(c.tensor) << ", " << dims.h << " x " << dims.w << " x " << dims.n);
      LiveNet cpu(passThrough(dims, c.tensor));
      LiveNet vulkan(passThrough(dims, c.tensor), GetParam());
      const std::vector<uint8_t> input = frames(c.from, dims, dims.w);
      const size_t size = frames(c.to, dims, 0).size();
      std::vector<uint8_t> expected(size, kUntouched), actual(size + 16, kUntouched);
      ASSERT_EQ(forward(cpu.handle(), c.from, input.data(), c.to, expected.data()), Result::kOk);
      ASSERT_EQ(forward(vulkan.handle(), c.from, input.data(), c.to, actual.data()), Result::kOk);
      EXPECT_TRUE(std::all_of(actual.begin() + static_cast<ptrdiff_t>(size), actual.end(),
                              [](uint8_t b) { return b == kUntouched; }));
      actual.resize(size);
      ASSERT_EQ(actual, expected);
      EXPECT_EQ(vulkanValidationLog(), "");
    }
  }
}

// A frame moves one way only, against a planar caller that shows the tensor's chroma channel as it
// is: NV21's rows of pairs packed from its start; I420's first plane packed from its start, the
// second from a quarter of the luma plane on; and nothing else. The rest of the channel holds zeros
// going in, never the bytes that follow a frame's chroma, and going out it is never written over
// the frame's codes or past them. With an odd side the quarter lies past the end of the first
// plane, leaving a gap between the two.
TEST_P(VulkanYuvIo, PlanarCallersSeeTheChromaChannelAsItIs) {
  for (const Layout layout : {Layout::kI420, Layout::kNv21}) {
    for (const Dims& dims :
         {Dims{1, 2, 5, 9}, Dims{1, 2, 5, 8}, Dims{2, 2, 3, 7}, Dims{2, 2, 4, 6}}) {
      SCOPED_TRACE(testing::Message()
                   << toInt(layout) << ", " << dims.h << " x " << dims.w << " x " << dims.n);
      const bool twoPlanes = layout == Layout::kI420;
      const int luma = dims.h * dims.w;
      // The codes of the chroma that lie from the channel's start, and where the rest begin.
      const int first = twoPlanes ? (dims.w / 2) * (dims.h / 2) : (dims.h / 2) * dims.w;
      const int quarter = luma / 4;
      const Side frame{layout}, planar{Layout::kNchw};
      const std::vector<uint8_t> codes = frames(frame, dims, 3);
      // Frame n of the dense caller: luma, then the chroma; channel planes of the planar one:
      // luma, then chroma.
      std::vector<uint8_t> channels(static_cast<size_t>(2 * luma * dims.n), 0);
      for (int n = 0; n < dims.n; ++n) {
        const uint8_t* from = codes.data() + 2 * luma * n;
        uint8_t* to = channels.data() + 2 * luma * n;
        std::copy_n(from, luma, to);
        std::copy_n(from + luma, first, to + luma);
        if (twoPlanes) std::copy_n(from + luma + first, first, to + luma + quarter);
      }
      {
        LiveNet in(passThrough(dims, layout), GetParam());
        std::vector<uint8_t> actual(channels.size(), kUntouched);
        ASSERT_EQ(forward(in.handle(), frame, codes.data(), planar, actual.data()), Result::kOk);
        EXPECT_EQ(actual, channels);
      }
      // Going out, the gap and the tail of the chroma channel hold codes of their own.
      std::vector<uint8_t> marked = channels;
      for (int n = 0; n < dims.n; ++n) {
        for (int i = first; i < luma; ++i) {
          if (!twoPlanes || i < quarter || i >= quarter + first) {
            marked[2 * luma * n + luma + i] = 250;
          }
        }
      }
      LiveNet out(passThrough(dims, layout), GetParam());
      std::vector<uint8_t> actual(codes.size() + 16, kUntouched);
      ASSERT_EQ(forward(out.handle(), planar, marked.data(), frame, actual.data()), Result::kOk);
      actual.resize(codes.size());
      EXPECT_EQ(actual, codes);
      EXPECT_EQ(vulkanValidationLog(), "");
    }
  }
}

// Alignment words of 0 stored with the Input and Output, which the set calls leave as they are:
// the frames pad as with 1 where the CPU puts them, rather than dividing by 0.
TEST_P(VulkanYuvIo, StoredAlignmentWordsOfZeroPadAsOne) {
  const Dims dims{2, 2, 5, 9};
  const auto made = [&](const Backend& backend, Layout layout) {
    if (backend.select != nullptr) backend.select();
    writer::Model model = write(passThrough(dims, layout), backend.target);
    QenN_Net& stored = storedNet(model);
    for (const LayerVector* list : {&stored.layers.inputs, &stored.layers.outputs}) {
      for (const Ref<QenN_Layer> layer : stored.items(*list)) {
        stored[layer.as<QenN_IoLayer>()].caller.alignment = {0, 0, 0, 0, 1};
      }
    }
    return model;
  };
  for (const Layout layout : {Layout::kNv21, Layout::kI420}) {
    SCOPED_TRACE(toInt(layout));
    const Side side{layout, {0, 0, 0, 0}};
    LiveNet cpu(made(cpuFloat(), layout));
    LiveNet vulkan(made(GetParam(), layout));
    const std::vector<uint8_t> input = frames(side, dims, dims.w);
    std::vector<uint8_t> expected(input.size(), kUntouched), actual(input.size(), kUntouched);
    ASSERT_EQ(forward(cpu.handle(), side, input.data(), side, expected.data()), Result::kOk);
    ASSERT_EQ(forward(vulkan.handle(), side, input.data(), side, actual.data()), Result::kOk);
    EXPECT_EQ(actual, input);
    EXPECT_EQ(expected, input);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

TEST_P(VulkanYuvIo, RefusesWhatTheCpuRefuses) {
  const Dims dims{1, 2, 4, 8};
  std::vector<uint8_t> input(256, 1), output(256);
  LiveNet nv21(passThrough(dims, Layout::kNv21), GetParam());
  // An NV21 buffer from an NV12 tensor has no transform; NV12 from NV21 has.
  LiveNet nv12(passThrough(dims, Layout::kNv12), GetParam());
  EXPECT_EQ(forward(nv12.handle(), {Layout::kNv12}, input.data(), {Layout::kNv21}, output.data()),
            Result::kUnsupported);
  // YV12 is not moved here at all.
  EXPECT_EQ(forward(nv21.handle(), {Layout::kYv12}, input.data(), {Layout::kNv21}, output.data()),
            Result::kUnavailable);

  // Frames take two channels, no fewer and no more.
  for (const Layout layout : {Layout::kI420, Layout::kNv21}) {
    for (const int channels : {1, 3}) {
      SCOPED_TRACE(testing::Message() << toInt(layout) << ", " << channels << " channels");
      LiveNet wrong(passThrough({1, channels, 4, 8}, layout), GetParam());
      const Result made = wrong.created();
      EXPECT_EQ(made == Result::kOk
                    ? forward(wrong.handle(), {layout}, input.data(), {layout}, output.data())
                    : made,
                Result::kBadArgument);
    }
  }
  // Chroma padded past the next frame.
  LiveNet two(passThrough({2, 2, 4, 8}, Layout::kI420), GetParam());
  EXPECT_EQ(forward(two.handle(), {Layout::kI420, {1, 64, 1, 1}}, input.data(), {Layout::kI420},
                    output.data()),
            Result::kBadArgument);
  // Planes of 8 codes: the V code of a 2 x 2 frame lands on the next frame's first luma code.
  LiveNet small(passThrough({2, 2, 2, 2}, Layout::kI420), GetParam());
  EXPECT_EQ(forward(small.handle(), {Layout::kI420, {1, 8, 1, 1}}, input.data(), {Layout::kI420},
                    output.data()),
            Result::kBadArgument);
  vulkanValidationLog();  // a refused prepare leaves a recording unfinished; nothing runs it
}

}  // namespace
}  // namespace zephyl::nn::test
