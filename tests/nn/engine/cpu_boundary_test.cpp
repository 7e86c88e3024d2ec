// The CPU's Input and Output operators, against layouts that are spelled out here once more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "netwriter/ops/quant.h"
#include "netwriter/ops/unary.h"
#include "nn/core/io_layers.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using enum QenN_DataType;
using Alignments = std::array<int32_t, 4>;

constexpr Alignments kDense = {1, 1, 1, 1};
constexpr Alignments kPadded = {4, 8, 16, 32};
constexpr uint8_t kUntouched = 0xEE;

// Where a caller's elements lie, in an order that is the same for all layouts of one tensor.
std::vector<int> positions(Layout layout, const Dims& s, const Alignments& a) {
  std::vector<int> found;
  const auto all = [&](auto position) {
    forEachRow(s, [&](int n, int c, int d, int y) {
      for (int x = 0; x < s.w; ++x) found.push_back(position(n, c, d, y, x));
    });
  };
  const bool deep = isFiveDimensional(layout);
  if (layout == Layout::kNhwc || layout == Layout::kNdhwc) {
    const int pixel = alignUp(s.c, a[0]), row = alignUp(pixel * s.w, a[1]);
    const int slice = alignUp(row * s.h, a[2]), batch = deep ? alignUp(slice * s.d, a[3]) : slice;
    all([&](int n, int c, int d, int y, int x) {
      return n * batch + d * slice + y * row + x * pixel + c;
    });
    return found;
  }
  const int row = alignUp(s.w, a[0]), plane = alignUp(row * s.h, a[1]);
  if (layout == Layout::kNchw || deep || s.c == 1) {
    const int channel = deep ? alignUp(plane * s.d, a[2]) : plane;
    const int batch = alignUp(channel * s.c, a[deep ? 3 : 2]);
    all([&](int n, int c, int d, int y, int x) {
      return n * batch + c * channel + d * plane + y * row + x;
    });
    return found;
  }
  for (int frame = 0, n = 0; n < s.n; ++n, frame += alignUp(2 * plane, a[2])) {
    // A row of odd width ends with a byte that has no partner to change places with.
    const auto rows = [&](int start, int pitch, int count, int width, int flip = 0) {
      for (int i = 0; i < count * width; ++i) {
        const int x = (i % width ^ flip) < width ? i % width ^ flip : i % width;
        found.push_back(frame + start + i / width * pitch + x);
      }
    };
    rows(0, row, s.h, s.w);
    if (layout == Layout::kNv21 || layout == Layout::kNv12) {
      rows(plane, row, s.h / 2, s.w, layout == Layout::kNv12 ? 1 : 0);
      continue;
    }
    const int pitch = alignUp(s.w / 2, a[0]),
              count = layout == Layout::kYuv422Planar ? s.h : s.h / 2;
    rows(plane, pitch, count, s.w / 2);
    rows(plane + alignUp(pitch * count, a[1]), pitch, count, s.w / 2);
  }
  return found;
}

struct Side {
  QenN_DataType type;
  Layout layout;
  Alignments alignments = kDense;
};

// A buffer that ends with its last element; element i holds (i + first) % 200.
std::vector<uint8_t> fill(const Side& side, const Dims& dims, int first = 0) {
  const std::vector<int> places = positions(side.layout, dims, side.alignments);
  const size_t size = elementSize(side.type);
  std::vector<uint8_t> bytes((*std::ranges::max_element(places) + 1) * size, kUntouched);
  for (size_t i = 0; i < places.size(); ++i) {
    const int32_t whole = (static_cast<int>(i) + first) % 200;
    const auto real = static_cast<float>(whole);
    std::memcpy(&bytes[places[i] * size],
                side.type == kFloat32 ? static_cast<const void*>(&real) : &whole, size);
  }
  return bytes;
}

writer::Graph passThrough(const Dims& dims, const writer::Format& format) {
  writer::Graph graph;
  graph.output(graph.input(dims, format));
  return graph;
}

Result forward(QenN_Net* net, const Side& from, const void* input, const Side& to, void* output) {
  Kivo_Net_SetInputDataType(net, 0, from.type);
  Kivo_Net_SetInputLayout(net, 0, from.layout);
  Kivo_Net_SetInputAlign(net, 0, from.alignments.data());
  Kivo_Net_SetInputData(net, 0, input);
  Kivo_Net_SetOutputDataType(net, 0, to.type);
  Kivo_Net_SetOutputLayout(net, 0, to.layout);
  Kivo_Net_SetOutputAlign(net, 0, to.alignments.data());
  Kivo_Net_SetOutputData(net, 0, output);
  return Kivo_Net_Forward(net, nullptr);
}

// One net takes every pairing in turn, so binding and copying follow each other. The buffers are
// freed in between and differ in content, which shows any pointer that is kept too long.
void expectRoundTrips(const Dims& dims, const writer::Format& tensor,
                      const std::vector<Side>& inputs, const std::vector<Side>& outputs) {
  LiveNet net(passThrough(dims, tensor));
  int round = 0;
  for (Side from : inputs) {
    for (Side to : outputs) {
      for (const auto& [in, out] :
           {std::pair{kDense, kPadded}, {kPadded, kDense}, {{8, 1, 1, 1}, kDense}}) {
        SCOPED_TRACE(testing::Message() << "layout " << toInt(from.layout) << " to "
                                        << toInt(to.layout) << ", round " << ++round);
        from.alignments = in;
        to.alignments = out;
        const std::vector<uint8_t> input = fill(from, dims, round);
        const std::vector<uint8_t> expected = fill(to, dims, round);
        std::vector<uint8_t> output(expected.size(), kUntouched);
        ASSERT_EQ(forward(net.handle(), from, input.data(), to, output.data()), Result::kOk);
        ASSERT_EQ(output, expected);
      }
    }
  }
}

std::vector<Side> images(QenN_DataType type) {
  return {{type, Layout::kNchw}, {type, Layout::kNhwc}};
}

// A plan may be as large as stored words make it: its product is never formed.
TEST(CpuBoundary, AnInputFitsAPlanOfAnySize) {
  constexpr int32_t kHuge = 1 << 30;
  EXPECT_TRUE(fitsPlan({1, 3, 4, 4}, {kHuge, 3, kHuge, kHuge, kHuge}));
  EXPECT_FALSE(fitsPlan({1, 2, 4, 4}, {kHuge, 3, kHuge, kHuge, kHuge}));
  EXPECT_FALSE(fitsPlan({1, 3, 4, 4, 2}, {kHuge, 3, kHuge, kHuge, 1}));  // deeper than planned
  EXPECT_TRUE(fitsPlan({9, 9, 9, 9}, {kHuge, kHuge, 0, kHuge, kHuge}));  // a zero sets no bound
}

TEST(CpuBoundary, ImagesMakeExactRoundTrips) {
  for (const Dims& dims : {Dims{2, 3, 5, 7}, Dims{2, 5, 3, 8}}) {
    for (const QenN_DataType type : {kFloat32, kUint8, kUint16}) {
      expectRoundTrips(dims, {type}, images(type), images(type));
    }
    expectRoundTrips(dims, {kFloat32}, images(kUint8), images(kUint8));
    expectRoundTrips(dims, {kFloat32, Layout::kNchw, kUnpadded}, images(kFloat32),
                     images(kFloat32));
    expectRoundTrips(dims, {kFloat32, Layout::kNhwc, kUnpadded}, images(kFloat32),
                     images(kFloat32));
    expectRoundTrips(dims, {kFloat32, Layout::kNchw, kUnpadded}, images(kUint8), images(kFloat32));
    expectRoundTrips(dims, {kUint16, Layout::kNchw, kUnpadded}, images(kUint16), images(kUint16));
    // The same words as a caller's, which pad other pitches: rows there, planes here.
    expectRoundTrips(dims, {kFloat32, Layout::kNchw, Alignment{4, 8, 16, 32, 1}}, images(kFloat32),
                     images(kFloat32));
  }
}

// A channel-last tensor lies dense and interleaved, which an operator that reads planes would take
// for planes: such a net is refused when it is made. The layers that hand the form on or undo it
// keep it. The inputs hold no negative value, so that each net passes them through unchanged; the
// planar operator writes planes, as its output's layout says.
TEST(CpuBoundary, OnlyLayersThatReadChannelLastTakeAChannelLastTensor) {
  const Dims dims{2, 2, 3, 5};
  const writer::Format channelLast{kFloat32, Layout::kNhwc, Alignment{1, 4, 1, 1, 1}};
  const auto through = [&](auto piece, const writer::Format& out) {
    writer::Graph graph;
    graph.output(graph.add(piece, graph.input(dims, channelLast), out));
    return graph;
  };
  const struct {
    const char* name;
    writer::Graph graph;
    bool readsPlanes;
  } cases[] = {
      {"relu", through(writer::Unary{}, {}), true},
      {"unfixPoint sharing", through(writer::UnfixPoint{.mode = 8}, channelLast), false},
      {"fixPoint sharing", through(writer::FixPoint{.mode = 8}, channelLast), false},
  };
  const Side plain{kFloat32, Layout::kNchw};
  for (const auto& [name, graph, readsPlanes] : cases) {
    for (const Side& from : {plain, Side{kFloat32, Layout::kNhwc}, Side{kUint8, Layout::kNchw}}) {
      SCOPED_TRACE(testing::Message() << name << ", caller layout " << toInt(from.layout)
                                      << ", type " << toInt(from.type));
      LiveNet net(graph);
      const std::vector<uint8_t> input = fill(from, dims);
      const std::vector<uint8_t> expected = fill(plain, dims);
      std::vector<uint8_t> output(expected.size(), kUntouched);
      if (readsPlanes && net.created() != Result::kOk) {
        EXPECT_EQ(net.created(), Result::kBadArgument);
        continue;
      }
      ASSERT_EQ(net.created(), Result::kOk);
      ASSERT_EQ(forward(net.handle(), from, input.data(), plain, output.data()), Result::kOk);
      EXPECT_EQ(output, expected);
    }
  }
}

TEST(CpuBoundary, VolumesMakeExactRoundTrips) {
  const Dims dims{2, 3, 5, 7, 3};
  expectRoundTrips(dims, {kFloat32}, {{kFloat32, Layout::kNcdhw}, {kFloat32, Layout::kNdhwc}},
                   {{kFloat32, Layout::kNcdhw}});
  expectRoundTrips(dims, {kUint8}, {{kUint8, Layout::kNcdhw}}, {{kUint8, Layout::kNcdhw}});
}

TEST(CpuBoundary, YuvFramesMakeExactRoundTrips) {
  for (const Dims& dims : {Dims{1, 2, 6, 16}, Dims{1, 2, 6, 10}, Dims{2, 2, 4, 16},
                           Dims{1, 2, 5, 9}, Dims{1, 2, 3, 7}}) {
    const std::vector<Side> semiPlanar = {{kUint8, Layout::kNv21}, {kUint8, Layout::kNv12}};
    expectRoundTrips(dims, {kUint8, Layout::kNv21}, semiPlanar, semiPlanar);
    for (const Layout layout :
         {Layout::kYv12, Layout::kI420, Layout::kYuv422Planar, Layout::kYuyv}) {
      const Dims size{dims.n, layout == Layout::kYuyv ? 1 : 2, dims.h, dims.w};
      expectRoundTrips(size, {kUint8, layout}, {{kUint8, layout}}, {{kUint8, layout}});
    }
  }
}

TEST(CpuBoundary, RefusesFramesThatWouldRunIntoEachOther) {
  const Side dense{kUint8, Layout::kYuv422Planar};
  const Side widened{kUint8, Layout::kYuv422Planar, {8, 1, 1, 1}};
  LiveNet net(passThrough({2, 2, 4, 8}, {dense.type, dense.layout}));
  std::vector<uint8_t> input(256), output(256);
  EXPECT_EQ(forward(net.handle(), widened, input.data(), dense, output.data()),
            Result::kBadArgument);
  EXPECT_EQ(forward(net.handle(), dense, input.data(), widened, output.data()),
            Result::kBadArgument);
}

QenN_Tensor& tensorAt(QenN_Net& net, size_t index) { return net[net.items(net.tensors)[index]]; }

TEST(CpuBoundary, BindsOnlyABufferWithTheTensorsOwnPitches) {
  const struct {
    Dims dims;
    Side side;
    bool binds;
  } cases[] = {{{2, 3, 2, 6}, {kFloat32, Layout::kNchw}, true},
               {{2, 3, 3, 6}, {kFloat32, Layout::kNchw}, false},
               {{1, 2, 4, 640}, {kUint8, Layout::kYv12}, true},
               {{1, 2, 4, 636}, {kUint8, Layout::kYv12}, false},
               {{1, 2, 4, 6}, {kUint8, Layout::kNv21, {8, 1, 1, 1}}, true},
               {{1, 2, 4, 6}, {kUint8, Layout::kNv21, {16, 1, 1, 1}}, false}};
  for (const auto& [dims, side, binds] : cases) {
    LiveNet net(passThrough(dims, {side.type, side.layout}));
    const std::vector<uint8_t> input = fill(side, dims);
    ASSERT_EQ(forward(net.handle(), side, input.data(), side, nullptr), Result::kOk);
    EXPECT_EQ(tensorAt(*net.handle(), 0).data == input.data(), binds) << dims.w;
  }
}

TEST(CpuBoundary, SaturatesAndCutsOffFloatsThatLeaveAsBytes) {
  LiveNet net(passThrough({1, 1, 1, 5}, {}));
  const float input[] = {1.7F, -3.0F, 300.0F, 254.9F, NAN};
  std::array<uint8_t, 5> output{};
  ASSERT_EQ(forward(net.handle(), {kFloat32, Layout::kNchw}, input, {kUint8, Layout::kNchw},
                    output.data()),
            Result::kOk);
  EXPECT_EQ(output, (std::array<uint8_t, 5>{1, 0, 255, 254, 0}));
}

TEST(CpuBoundary, AMismatchIsAnErrorAndWritesNothing) {
  using enum Layout;
  constexpr Result kBad = Result::kBadArgument, kUnsupported = Result::kUnsupported;
  const struct {
    int channels;
    Side from, tensor, to;
    Result result;
  } cases[] = {
      {3, {kFloat32, kNchw}, {kUint8, kNchw}, {kUint8, kNchw}, kUnsupported},
      {3, {kUint16, kNchw}, {kUint8, kNchw}, {kUint8, kNchw}, kUnsupported},
      {3, {kFloat32, kNcdhw}, {kFloat32, kNchw}, {kFloat32, kNchw}, kUnsupported},
      {3, {kUint8, kNcdhw}, {kUint8, kNchw}, {kUint8, kNchw}, kUnsupported},
      {2, {kUint8, kNv21}, {kFloat32, kNchw}, {kFloat32, kNchw}, kBad},
      {3, {kUint8, kNv21}, {kUint8, kNv21}, {kUint8, kNchw}, kBad},
      {2, {kUint8, kYv12}, {kUint8, kNv21}, {kUint8, kNv21}, kUnsupported},
      {1, {kUint8, kPlaneU}, {kUint8, kPlaneY}, {kUint8, kNchw}, kUnsupported},
      {3, {kUint8, kNchw}, {kUint8, kNchw}, {kFloat32, kNchw}, kUnsupported},
      {3, {kFloat32, kNchw}, {kFloat32, kNchw}, {kUint16, kNchw}, kUnsupported},
      {3, {kFloat32, kNchw}, {kFloat32, kNchw}, {kInt32, kNchw}, kUnsupported},
      {2, {kUint8, kNv12}, {kUint8, kNv12}, {kUint8, kNv21}, kUnsupported},
      {3, {kUint8, kNchw}, {kUint8, kNchw}, {kUint8, kYv12}, kBad},
      {3, {kUint16, kNchw}, {kUint16, kNhwc}, {kUint16, kNhwc}, kUnsupported},
      {1, {kUint8, kPlaneVu}, {kUint8, kPlaneY}, {kUint8, kNchw}, kUnsupported},
      {2, {kUint8, kNv21}, {kUint8, kNchw}, {kUint8, kNchw}, kUnsupported},
      {3, {kNone, kNchw}, {kFloat32, kNchw}, {kFloat32, kNchw}, kBad},
      {1, {kUint8, kNchw}, {kUint8, kNchw}, {kUint8, kPlaneY}, kUnsupported},
  };
  const std::vector<uint8_t> untouched(1024, kUntouched);
  for (const auto& test : cases) {
    SCOPED_TRACE(&test - cases);
    LiveNet net(passThrough({1, test.channels, 4, 6}, {test.tensor.type, test.tensor.layout}));
    const std::vector<uint8_t> input(1024);
    std::vector<uint8_t> output = untouched;
    EXPECT_EQ(forward(net.handle(), test.from, input.data(), test.to, output.data()), test.result);
    EXPECT_EQ(output, untouched);
  }
  // A channel-last tensor leaves only as floats of either layout, or as bytes or words of its own.
  const struct {
    Side tensor;
    Side to;
  } channelLast[] = {{{kFloat32, kNhwc}, {kUint8, kNchw}},
                     {{kUint16, kNhwc}, {kUint16, kNchw}},
                     {{kInt32, kNhwc}, {kInt32, kNchw}}};
  for (const auto& [tensor, to] : channelLast) {
    SCOPED_TRACE(toInt(tensor.type));
    LiveNet net(passThrough({1, 3, 4, 6}, {tensor.type, tensor.layout, kUnpadded}));
    const std::vector<uint8_t> input(1024);
    std::vector<uint8_t> output = untouched;
    EXPECT_EQ(forward(net.handle(), tensor, input.data(), to, output.data()), kUnsupported);
    EXPECT_EQ(output, untouched);
  }
  EXPECT_EQ(Kivo_Net_Forward(LiveNet(passThrough({}, {})).handle(), nullptr), kBad);  // no input
}

// An operator's 4:2:0 result has each chroma row at the start of a whole pitch. Here the operator
// is a layer that nothing computes, and the test writes its result.
TEST(CpuBoundary, GathersTheChromaRowsThatAnOperatorWrote) {
  writer::Graph graph;
  const Side side{kUint8, Layout::kI420};
  const writer::Format format{side.type, side.layout};
  const BareLayer<QenN_SetHw84Layer> operation{[](auto& layer) { layer.height = layer.width = 4; }};
  graph.output(graph.add(operation, graph.input({1, 2, 4, 4}, format), format));
  LiveNet net(graph);
  auto* planes = tensorAt(*net.handle(), 1).dataAs<uint8_t>();
  std::iota(planes, planes + 64, 0);
  const std::vector<uint8_t> input(24);
  std::vector<uint8_t> output(24);
  ASSERT_EQ(forward(net.handle(), side, input.data(), side, output.data()), Result::kOk);
  EXPECT_EQ(std::vector(output.begin() + 16, output.end()),
            (std::vector<uint8_t>{32, 33, 40, 41, 48, 49, 56, 57}));
}

TEST(CpuBoundary, LendsTheCallersBufferToUnfixPointUntilItNoLongerFits) {
  const Dims dims{1, 2, 2, 6};
  writer::Graph graph;
  graph.output(graph.add(writer::UnfixPoint{.mode = 3}, graph.input(dims)));  // unpacks floats
  LiveNet net(graph);
  const QenN_Tensor& result = tensorAt(*net.handle(), 1);
  void* const planned = result.data;
  const Side dense{kFloat32, Layout::kNchw};
  std::vector<float> input(24), output(256);

  ASSERT_EQ(forward(net.handle(), dense, input.data(), dense, output.data()), Result::kOk);
  EXPECT_EQ(result.data.get(), output.data());
  for (const Side& other : {Side{kFloat32, Layout::kNchw, kPadded}, Side{kUint8, Layout::kNchw}}) {
    ASSERT_EQ(forward(net.handle(), dense, input.data(), other, output.data()), Result::kOk);
    EXPECT_EQ(result.data.get(), planned);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
