// Camera-image conversions: shape rules of the layer table, and YUV <-> RGB against OpenCV's
// full-range YCrCb conversion with the chroma spread by nearest neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "netwriter/ops/color.h"
#include "nn/core/io_layers.h"
#include "nn/cpukernels/bilinear.h"
#include "nn/engine/registry.h"
#include "nn/ops/color/crop_sampler.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::ColorLayer;
constexpr QenN_DataType kBytes = QenN_DataType::kUint8;

struct ShapeCase {
  int code;
  std::vector<std::pair<Dims, Layout>> inputs;
  Dims expected;  // n == 0: shape inference refuses
};

template <int Code>
Result shapeOf(const std::vector<std::pair<Dims, Layout>>& inputs, Dims& output) {
  writer::Graph graph;
  std::vector<writer::Value> values;
  for (const auto& [dims, layout] : inputs) values.push_back(graph.input(dims, {kBytes, layout}));
  ColorLayer<Code> layer;
  if constexpr (requires { layer.params.outHeight; }) {
    layer.params.outHeight = 5;
    layer.params.outWidth = 9;
  }
  try {
    output = graph.add(layer, values).dims;
  } catch (const writer::Error& error) {
    return error.result;
  }
  return Result::kOk;
}

TEST(ColorLayers, FollowTheirShapeRulesAndRefuseWrongPlanes) {
  const Dims one{2, 1, 720, 640};
  const Dims plane{2, 1, 6, 8};
  const Dims half{2, 1, 3, 8};
  const Dims quarter{2, 1, 3, 4};
  const auto y = Layout::kPlaneY;
  const auto u = Layout::kPlaneU;
  const auto v = Layout::kPlaneV;
  const auto nchw = Layout::kNchw;
  Dims out;
  // Semi-planar: a one-channel tensor counts chroma rows in its height.
  ASSERT_EQ(shapeOf<38>({{one, Layout::kNv21}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 3, 480, 640}));
  ASSERT_EQ(shapeOf<38>({{{1, 2, 480, 640}, Layout::kNv21}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{1, 3, 480, 640}));
  ASSERT_EQ(shapeOf<38>({{plane, y}, {half, Layout::kPlaneVu}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 3, 6, 8}));
  EXPECT_EQ(shapeOf<38>({{plane, y}, {half, v}}, out), Result::kBadArgument);
  EXPECT_EQ(shapeOf<38>({{plane, u}, {half, Layout::kPlaneVu}}, out), Result::kBadArgument);
  // Planar 4:2:0: the plane order is that of the class.
  EXPECT_EQ(shapeOf<73>({{plane, y}, {quarter, u}, {quarter, v}}, out), Result::kBadArgument);
  ASSERT_EQ(shapeOf<73>({{plane, y}, {quarter, v}, {quarter, u}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 3, 5, 9}));
  ASSERT_EQ(shapeOf<73>({{{2, 2, 6, 8}, Layout::kYv12}}, out), Result::kOk);  // one tensor
  EXPECT_EQ(out, (Dims{2, 3, 5, 9}));
  ASSERT_EQ(shapeOf<76>({{plane, y}, {quarter, u}, {quarter, v}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 3, 6, 8}));
  EXPECT_EQ(shapeOf<76>({{plane, y}, {quarter, u}}, out), Result::kBadArgument);
  // Packed rows count two bytes to a pixel.
  ASSERT_EQ(shapeOf<80>({{{1, 1, 4, 1279}, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{1, 3, 4, 639}));
  ASSERT_EQ(shapeOf<81>({{{1, 3, 4, 7}, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{1, 1, 4, 14}));
  ASSERT_EQ(shapeOf<75>({{{1, 3, 4, 6}, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{1, 2, 4, 6}));
  ASSERT_EQ(shapeOf<85>({{{1, 3, 4, 6}, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{1, 3, 5, 9}));
  ASSERT_EQ(shapeOf<121>({{{1, 1, 4, 6}, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{1, 3, 5, 9}));
  EXPECT_EQ(shapeOf<74>({{plane, y}, {plane, y}}, out), Result::kBadArgument);
  // The plain crop keeps the input's channels; the crops to RGB take the words' size.
  ASSERT_EQ(shapeOf<74>({{{1, 1, 4, 6}, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{1, 1, 5, 9}));
  ASSERT_EQ(shapeOf<119>({{plane, y}, {half, Layout::kPlaneVu}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 3, 5, 9}));
  ASSERT_EQ(shapeOf<91>({{plane, y}, {{2, 1, 6, 4}, u}, {{2, 1, 6, 4}, v}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 3, 5, 9}));
  // Packed 4:2:2 at the image's pixel size, or at the words' size; one tensor only.
  const Dims packed{2, 1, 480, 640};
  ASSERT_EQ(shapeOf<122>({{packed, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 1, 480, 320}));
  ASSERT_EQ(shapeOf<124>({{packed, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 3, 480, 320}));
  ASSERT_EQ(shapeOf<126>({{packed, nchw}}, out), Result::kOk);
  EXPECT_EQ(out, (Dims{2, 3, 5, 9}));
  EXPECT_EQ(shapeOf<122>({{packed, nchw}, {packed, nchw}}, out), Result::kBadArgument);
  EXPECT_EQ(shapeOf<126>({{packed, y}, {half, Layout::kPlaneUv}}, out), Result::kBadArgument);
}

template <int... Codes>
Result shapeOfCode(int code, const std::vector<std::pair<Dims, Layout>>& inputs, Dims& output) {
  Result result = Result::kUnsupported;
  static_cast<void>(
      ((code == Codes ? (result = shapeOf<Codes>(inputs, output), true) : false) || ...));
  return result;
}

// The rows that the test above leaves out, each with a list it takes and, where there is one, a
// list it refuses.
TEST(ColorLayers, EveryFurtherRowGivesItsSize) {
  const Dims plane{2, 1, 6, 8};
  const Dims quarter{2, 1, 3, 4};
  const Dims tall{2, 1, 6, 4};
  const Dims rgb{1, 3, 4, 6};
  const Dims packed{1, 1, 4, 1279};
  const auto y = Layout::kPlaneY;
  const auto u = Layout::kPlaneU;
  const auto v = Layout::kPlaneV;
  const auto nchw = Layout::kNchw;
  constexpr Dims kRefused{0, 0, 0, 0};
  const ShapeCase cases[] = {
      {77, {{rgb, nchw}}, {1, 2, 4, 6}},
      {79, {{rgb, nchw}}, {1, 2, 4, 6}},
      {78, {{plane, y}, {tall, u}, {tall, v}}, {2, 3, 6, 8}},
      {78, {{plane, y}, {tall, v}, {tall, u}}, kRefused},
      {88, {{plane, y}, {quarter, v}, {quarter, u}}, {2, 3, 5, 9}},
      {88, {{plane, y}, {quarter, u}, {quarter, v}}, kRefused},
      {101, {{plane, y}, {quarter, u}, {quarter, v}}, {2, 3, 5, 9}},
      {101, {{plane, y}, {quarter, v}, {quarter, u}}, kRefused},
      {96, {{rgb, nchw}}, {1, 1, 4, 6}},
      {97, {{packed, nchw}}, {1, 1, 4, 639}},
      {120, {{packed, nchw}}, {1, 3, 4, 639}},
      {117, {{{1, 1, 720, 640}, Layout::kNv21}}, {1, 3, 480, 640}},
      {117, {{plane, y}, {{2, 1, 3, 8}, Layout::kPlaneUv}}, {2, 3, 6, 8}},
      {117, {{plane, y}, {{2, 1, 3, 8}, u}}, kRefused},
      {123, {{rgb, nchw}}, {1, 1, 5, 9}},
      {125, {{rgb, nchw}}, {1, 3, 5, 9}},
      {85, {{rgb, nchw}, {rgb, nchw}}, kRefused},
  };
  for (const ShapeCase& test : cases) {
    SCOPED_TRACE(testing::Message() << test.code << " of " << test.inputs.size());
    Dims out;
    const Result result = shapeOfCode<77, 78, 79, 85, 88, 96, 97, 101, 117, 120, 123, 125>(
        test.code, test.inputs, out);
    if (test.expected.n == 0) {
      EXPECT_EQ(result, Result::kBadArgument);
      continue;
    }
    ASSERT_EQ(result, Result::kOk);
    EXPECT_EQ(out, test.expected);
  }
}

// Stored images name these classes by id, and each id is the class of one kind.
TEST(ColorLayers, AreFoundByTheirStoredIds) {
  const std::pair<uint32_t, ClassId> kinds[] = {
      {38, 0xEF},   {73, 0x28B},  {74, 0x28E},  {75, 0x290},  {76, 0x292},  {77, 0x294},
      {78, 0x296},  {79, 0x298},  {80, 0x29A},  {85, 0x2B3},  {88, 0x2C1},  {91, 0x2C7},
      {96, 0x2D0},  {97, 0x2D1},  {101, 0x2D8}, {117, 0x3D2}, {118, 0x3D4}, {119, 0x3D8},
      {120, 0x3DB}, {121, 0x3DC}, {123, 0x3E2}, {125, 0x3E9}};
  QenN_Net net;
  for (const auto& [code, id] : kinds) {
    ClassTag tag = ClassTag::of(id);
    const LayerClass* layerClass = lookUp<LayerClass>(net, tag);
    ASSERT_NE(layerClass, nullptr) << std::hex << id;
    EXPECT_EQ(layerClass->code, QenN_LayerCode{code}) << std::hex << id;
  }
}

// The words are signed: a width of -4 is not taken for a large one that the input bounds, and an
// image of no rows or columns, or of a word of 0, is refused rather than computed.
TEST(ColorLayers, CropWithinInputIsSignedAndRefusesEmptyImages) {
  const auto shape = [](int32_t height, int32_t width, Dims& out) {
    writer::Graph graph;
    const writer::Value input = graph.input({1, 1, 720, 640}, {kBytes, Layout::kNv21});
    BareLayer<ColorLayerOf<118>> layer{[&](auto& l) { l.words[2] = height, l.words[3] = width; }};
    try {
      out = graph.add(layer, input).dims;
    } catch (const writer::Error& error) {
      return error.result;
    }
    return Result::kOk;
  };
  Dims out;
  ASSERT_EQ(shape(1000, 600, out), Result::kOk);
  EXPECT_EQ(out, (Dims{1, 3, 720, 600}));
  for (const auto& [height, width] : {std::pair{1000, -4}, {0, 600}, {1000, 0}}) {
    EXPECT_EQ(shape(height, width, out), Result::kBadArgument) << height << " " << width;
  }
}

// A frame of smooth random bytes, one plane per chroma component at full resolution.
struct Frame {
  int width;
  int height;
  cv::Mat y, u, v;  // full resolution; chroma spread by nearest from its subsampled grid
};

cv::Mat randomPlane(int rows, int columns, int seed) {
  cv::Mat plane(rows, columns, CV_8U);
  cv::randu(plane, seed, 256);
  return plane;
}

// Expected planes R, G, B from OpenCV.
std::array<cv::Mat, 3> expectedRgb(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v) {
  cv::Mat ycrcb;
  cv::merge(std::vector{y, v, u}, ycrcb);
  cv::Mat rgb;
  cv::cvtColor(ycrcb, rgb, cv::COLOR_YCrCb2RGB);
  std::array<cv::Mat, 3> planes;
  cv::split(rgb, planes.data());
  return planes;
}

void expectPlanesNear(const Array& actual, int batch, const std::array<cv::Mat, 3>& expected,
                      int order, int tolerance) {
  for (int c = 0; c < 3; ++c) {
    const cv::Mat& plane = expected[order == 1 ? 2 - c : c];
    for (int y = 0; y < plane.rows; ++y) {
      for (int x = 0; x < plane.cols; ++x) {
        ASSERT_NEAR(actual.at(batch, c, y, x), plane.at<uint8_t>(y, x), tolerance)
            << "plane " << c << " at " << x << ", " << y;
      }
    }
  }
}

Array arrayOf(const std::vector<cv::Mat>& planes, int batches) {
  const cv::Mat& first = planes.front();
  Array array({batches, static_cast<int>(planes.size()), first.rows, first.cols});
  for (int n = 0; n < batches; ++n) {
    for (int c = 0; c < static_cast<int>(planes.size()); ++c) {
      for (int y = 0; y < first.rows; ++y) {
        for (int x = 0; x < first.cols; ++x) array.at(n, c, y, x) = planes[c].at<uint8_t>(y, x);
      }
    }
  }
  return array;
}

Backend bytes() {
  Backend backend = cpuFloat();
  backend.target.dataType = kBytes;
  return backend;
}

cv::Mat spread(const cv::Mat& chroma, int rows, int columns, int rowShift) {
  cv::Mat full(rows, columns, CV_8U);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      full.at<uint8_t>(y, x) = chroma.at<uint8_t>(std::min(y >> rowShift, chroma.rows - 1),
                                                  std::min(x / 2, chroma.cols - 1));
    }
  }
  return full;
}

// Three lone planes, odd sides, both orders, two batches.
TEST(PlainColorConversion, I420AndYv12PlanesMatchOpenCv) {
  const int width = 9;
  const int height = 7;
  const cv::Mat y = randomPlane(height, width, 0);
  const cv::Mat u = randomPlane((height + 1) / 2, (width + 1) / 2, 1);
  const cv::Mat v = randomPlane((height + 1) / 2, (width + 1) / 2, 2);
  const auto expected = expectedRgb(y, spread(u, height, width, 1), spread(v, height, width, 1));
  for (const int order : {0, 1}) {
    writer::Graph graph;
    const writer::Value luma = graph.input({2, 1, height, width}, {kBytes, Layout::kPlaneY});
    const Dims chroma{2, 1, u.rows, u.cols};
    const writer::Value uPlane = graph.input(chroma, {kBytes, Layout::kPlaneU});
    const writer::Value vPlane = graph.input(chroma, {kBytes, Layout::kPlaneV});
    ColorLayer<76> i420;
    i420.params.channelOrder = order;
    graph.output(graph.add(i420, {luma, uPlane, vPlane}, {kBytes}));
    ColorLayer<71> yv12;
    yv12.params.channelOrder = order;
    graph.output(graph.add(yv12, {luma, vPlane, uPlane}, {kBytes}));
    LiveNet net(graph, bytes());
    const std::vector inputs{arrayOf({y}, 2), arrayOf({u}, 2), arrayOf({v}, 2)};
    ASSERT_EQ(net.run(inputs), Result::kOk);
    for (const Array& output : net.outputs()) {
      for (const int batch : {0, 1}) expectPlanesNear(output, batch, expected, order, 1);
    }
  }
}

// One tensor: luma, then in the second channel both chroma planes, packed, first V then U.
TEST(PlainColorConversion, OneTensorYv12EqualsThreePlanes) {
  const int width = 9;
  const int height = 7;
  const cv::Mat y = randomPlane(height, width, 15);
  const cv::Mat u = randomPlane(height / 2, width / 2, 16);
  const cv::Mat v = randomPlane(height / 2, width / 2, 17);
  cv::Mat second(height, width, CV_8U, cv::Scalar(0));
  std::copy(v.begin<uint8_t>(), v.end<uint8_t>(), second.begin<uint8_t>());
  std::copy(u.begin<uint8_t>(), u.end<uint8_t>(), second.begin<uint8_t>() + u.rows * u.cols);
  writer::Graph graph;
  const writer::Value frame = graph.input({2, 2, height, width}, {kBytes, Layout::kYv12});
  graph.output(graph.add(ColorLayer<71>{}, frame, {kBytes}));
  const writer::Value luma = graph.input({2, 1, height, width}, {kBytes, Layout::kPlaneY});
  const Dims chroma{2, 1, u.rows, u.cols};
  const writer::Value vPlane = graph.input(chroma, {kBytes, Layout::kPlaneV});
  const writer::Value uPlane = graph.input(chroma, {kBytes, Layout::kPlaneU});
  graph.output(graph.add(ColorLayer<71>{}, {luma, vPlane, uPlane}, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({y, second}, 2), arrayOf({y}, 2), arrayOf({v}, 2),
                                arrayOf({u}, 2)}),
            Result::kOk);
  EXPECT_EQ(net.outputs()[0].values, net.outputs()[1].values);
  const auto expected = expectedRgb(y, spread(u, height, width, 1), spread(v, height, width, 1));
  expectPlanesNear(net.outputs()[0], 1, expected, 0, 1);
}

// Chroma interleaved in pairs, `vFirst` or not, as rows of the luma's width.
cv::Mat interleave(const cv::Mat& u, const cv::Mat& v, int width, bool vFirst) {
  cv::Mat pairs(u.rows, width, CV_8U, cv::Scalar(0));
  for (int y = 0; y < u.rows; ++y) {
    for (int i = 0; i < width / 2; ++i) {
      pairs.at<uint8_t>(y, 2 * i) = (vFirst ? v : u).at<uint8_t>(y, i);
      pairs.at<uint8_t>(y, 2 * i + 1) = (vFirst ? u : v).at<uint8_t>(y, i);
    }
  }
  return pairs;
}

// Luma and chroma in one tensor of two channels, chroma in the first rows of the second.
cv::Mat stacked(const cv::Mat& luma, const cv::Mat& chroma) {
  cv::Mat second(luma.rows, luma.cols, CV_8U, cv::Scalar(0));
  chroma.copyTo(second(cv::Rect(0, 0, chroma.cols, chroma.rows)));
  return second;
}

TEST(PlainColorConversion, Nv21FormsAgreeWithOpenCvAndEachOther) {
  const int width = 9;
  for (const int height : {6, 7}) {
    const cv::Mat y = randomPlane(height, width, 3);
    const cv::Mat u = randomPlane(height / 2, width / 2, 4);
    const cv::Mat v = randomPlane(height / 2, width / 2, 5);
    const auto expected = expectedRgb(y, spread(u, height, width, 1), spread(v, height, width, 1));
    writer::Graph graph;
    const Dims frame{2, 2, height, width};
    const writer::Value nv21 = graph.input(frame, {kBytes, Layout::kNv21});
    const writer::Value nv12 = graph.input(frame, {kBytes, Layout::kNv12});
    graph.output(graph.add(ColorLayer<38>{}, nv21, {kBytes}));
    graph.output(graph.add(ColorLayer<38>{{1}}, nv12, {kBytes}));
    std::vector inputs{arrayOf({y, stacked(y, interleave(u, v, width, true))}, 2),
                       arrayOf({y, stacked(y, interleave(u, v, width, false))}, 2)};
    if (height % 2 == 0) {
      const writer::Value luma = graph.input({2, 1, height, width}, {kBytes, Layout::kPlaneY});
      const Dims half{2, 1, height / 2, width};
      const writer::Value vu = graph.input(half, {kBytes, Layout::kPlaneVu});
      const writer::Value uv = graph.input(half, {kBytes, Layout::kPlaneUv});
      graph.output(graph.add(ColorLayer<38>{}, {luma, vu}, {kBytes}));
      graph.output(graph.add(ColorLayer<38>{{1}}, {luma, uv}, {kBytes}));
      inputs.push_back(arrayOf({y}, 2));
      inputs.push_back(arrayOf({interleave(u, v, width, true)}, 2));
      inputs.push_back(arrayOf({interleave(u, v, width, false)}, 2));
    }
    LiveNet net(graph, bytes());
    ASSERT_EQ(net.run(inputs), Result::kOk);
    for (size_t i = 0; i < net.outputs().size(); ++i) {
      for (const int batch : {0, 1}) expectPlanesNear(net.outputs()[i], batch, expected, i % 2, 1);
    }
    if (height % 2 == 0) {
      EXPECT_EQ(net.outputs()[0].values, net.outputs()[2].values);
    }
  }
}

// The 8-bit rules written out, both ways: the 16.16 sums with their rounding halves, arithmetic
// shifts, saturation. Every V value, and U values spread over the range, into RGB; random planes
// back into NV21, whose chroma is that of each block's odd pixel.
TEST(PlainColorConversion, ByteRulesFollowTheirSumsExactly) {
  // Chroma pairs (U, V) whose sums lie within a unit of the last factor's place of a rounding
  // step, under a luma of their own: a green or blue factor off by one moves these pixels.
  const int kNearSteps[][3] = {{2, 174, 128}, {2, 181, 128},  {4, 82, 128},
                               {7, 194, 128}, {253, 128, 10}, {3, 128, 240}};
  const int spread = 256;
  const int width = 2 * (spread + static_cast<int>(std::size(kNearSteps)));
  const int height = 2;
  cv::Mat y = randomPlane(height, width, 23);
  cv::Mat u(1, width / 2, CV_8U);
  cv::Mat v(1, width / 2, CV_8U);
  for (int k = 0; k < spread; ++k) {
    v.at<uint8_t>(0, k) = static_cast<uint8_t>(k);
    u.at<uint8_t>(0, k) = static_cast<uint8_t>((k * 37 + 11) % 256);
  }
  for (size_t i = 0; i < std::size(kNearSteps); ++i) {
    const int k = spread + static_cast<int>(i);
    u.at<uint8_t>(0, k) = static_cast<uint8_t>(kNearSteps[i][0]);
    v.at<uint8_t>(0, k) = static_cast<uint8_t>(kNearSteps[i][1]);
    y(cv::Rect(2 * k, 0, 2, height)).setTo(kNearSteps[i][2]);
  }
  writer::Graph graph;
  graph.output(graph.add(ColorLayer<38>{},
                         graph.input({1, 2, height, width}, {kBytes, Layout::kNv21}), {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({y, stacked(y, interleave(u, v, width, true))}, 1)}),
            Result::kOk);
  const Array& rgb = net.outputs()[0];
  const auto saturated = [](int64_t sum) { return std::clamp<int64_t>(sum >> 16, 0, 255); };
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const int64_t luma = int64_t{y.at<uint8_t>(row, x)} * 65536 + 32768;
      const int64_t blue = u.at<uint8_t>(0, x / 2) - 128;
      const int64_t red = v.at<uint8_t>(0, x / 2) - 128;
      ASSERT_EQ(rgb.at(0, 0, row, x), saturated(luma + 91881 * red)) << x;
      ASSERT_EQ(rgb.at(0, 1, row, x), saturated(luma - 22544 * blue - 46793 * red)) << x;
      ASSERT_EQ(rgb.at(0, 2, row, x), saturated(luma + 116130 * blue)) << x;
    }
  }

  const std::array<cv::Mat, 3> planes{randomPlane(4, 8, 24), randomPlane(4, 8, 25),
                                      randomPlane(4, 8, 26)};
  writer::Graph back;
  back.output(back.add(ColorLayer<42>{}, back.input({1, 3, 4, 8}, {kBytes}), {kBytes}));
  LiveNet toNv21(back, bytes());
  ASSERT_EQ(toNv21.run(std::vector{arrayOf({planes[0], planes[1], planes[2]}, 1)}), Result::kOk);
  const Array& frame = toNv21.outputs()[0];
  const auto sum = [&](int x, int row, int r, int g, int b, int64_t offset) {
    const auto at = [&](int c) { return int64_t{planes[c].at<uint8_t>(row, x)}; };
    return saturated(r * at(0) + g * at(1) + b * at(2) + offset);
  };
  for (int row = 0; row < 4; ++row) {
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(frame.at(0, 0, row, x), sum(x, row, 19595, 38470, 7471, 32768)) << x;
    }
  }
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 4; ++i) {
      const int x = 2 * i + 1;
      const int row = 2 * k + 1;
      ASSERT_EQ(frame.at(0, 1, k, 2 * i), sum(x, row, 32768, -27440, -5328, 8421376)) << i;
      ASSERT_EQ(frame.at(0, 1, k, 2 * i + 1), sum(x, row, -11056, -21712, 32768, 8421376)) << i;
    }
  }
}

// One channel: its rows count luma and chroma, two thirds of them luma, the chroma right below.
// A row past the chroma leaves the luma at two thirds of the rows, rounded down.
TEST(PlainColorConversion, OneChannelNv21KeepsItsChromaBelowTwoThirdsOfItsRows) {
  const int width = 9;
  const int height = 6;
  const cv::Mat y = randomPlane(height, width, 18);
  const cv::Mat u = randomPlane(height / 2, width / 2, 19);
  const cv::Mat v = randomPlane(height / 2, width / 2, 20);
  for (const int extra : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << extra << " rows past the chroma");
    cv::Mat rows;
    cv::vconcat(y, interleave(u, v, width, true), rows);
    if (extra != 0) cv::vconcat(rows, randomPlane(extra, width, 27), rows);
    writer::Graph graph;
    graph.output(graph.add(ColorLayer<38>{},
                           graph.input({1, 1, rows.rows, width}, {kBytes, Layout::kNv21}),
                           {kBytes}));
    // The Input takes no one-channel frame; described as planar, the buffer holds its rows as they
    // are.
    LiveNet net(writeWithPlanarCallers(graph, bytes()));
    ASSERT_EQ(net.run(std::vector{arrayOf({rows}, 1)}), Result::kOk);
    ASSERT_EQ(net.outputs()[0].dims, (Dims{1, 3, height, width}));
    expectPlanesNear(net.outputs()[0], 0,
                     expectedRgb(y, spread(u, height, width, 1), spread(v, height, width, 1)), 0,
                     1);
    // The device form finds the same chroma in the same rows. The OpenCL Input moves a one-channel
    // frame's H rows as they are and then rows of a chroma plane of its own, which the caller's
    // buffer holds after them and which the conversion does not read.
    for (const Backend& backend : onOpenCl()) {
      SCOPED_TRACE(backend.name);
      writer::Graph device;
      device.output(device.add(ColorLayer<38>{},
                               device.input({1, 1, rows.rows, width}, {kBytes, Layout::kNv21}),
                               {backend.target.dataType}));
      LiveNet gpu(device, backend);
      ASSERT_EQ(gpu.created(), Result::kOk);
      std::vector<uint8_t> frame(rows.total() + (rows.rows + 1) / 2 * ((width + 1) / 2 * 2), 255);
      std::copy_n(rows.data, rows.total(), frame.begin());
      std::vector<float> planes(3 * height * width, std::numeric_limits<float>::quiet_NaN());
      QenN_Net* handle = gpu.handle();
      Kivo_Net_SetInputData(handle, 0, frame.data());
      Kivo_Net_SetOutputDataType(handle, 0, QenN_DataType::kFloat32);
      Kivo_Net_SetOutputData(handle, 0, planes.data());
      ASSERT_EQ(Kivo_Net_Forward(handle, nullptr), Result::kOk);
      const Array& expected = net.outputs()[0];
      ASSERT_EQ(expected.values.size(), planes.size());
      for (size_t k = 0; k < planes.size(); ++k) {
        ASSERT_NEAR(planes[k], expected.values[k], 1) << "at " << k;
      }
    }
  }
}

// The device form reads the frame as the Input operator leaves it there, and gives the CPU's bytes.
TEST(PlainColorConversion, Nv21OnOpenClEqualsTheCpu) {
  const int width = 10;
  for (const int height : {6, 7}) {
    const cv::Mat y = randomPlane(height, width, 9);
    const cv::Mat u = randomPlane(height / 2, width / 2, 10);
    const cv::Mat v = randomPlane(height / 2, width / 2, 11);
    const auto graphFor = [&](QenN_DataType outputType) {
      writer::Graph graph;
      const Dims frame{1, 2, height, width};
      graph.output(
          graph.add(ColorLayer<38>{}, graph.input(frame, {kBytes, Layout::kNv21}), {outputType}));
      graph.output(graph.add(ColorLayer<38>{{1}}, graph.input(frame, {kBytes, Layout::kNv12}),
                             {outputType}));
      return graph;
    };
    const std::vector inputs{arrayOf({y, stacked(y, interleave(u, v, width, true))}, 1),
                             arrayOf({y, stacked(y, interleave(u, v, width, false))}, 1)};
    LiveNet cpu(graphFor(kBytes), bytes());
    ASSERT_EQ(cpu.run(inputs), Result::kOk);
    for (const Backend& backend : onOpenCl()) {
      SCOPED_TRACE(backend.name);
      LiveNet gpu(graphFor(backend.target.dataType), backend);
      ASSERT_EQ(gpu.run(inputs), Result::kOk);
      for (const int i : {0, 1}) {
        const Array& expected = cpu.outputs()[i];
        const Array& actual = gpu.outputs()[i];
        ASSERT_EQ(actual.dims, expected.dims);
        for (size_t k = 0; k < expected.values.size(); ++k) {
          ASSERT_NEAR(actual.values[k], expected.values[k], 1) << "output " << i << " at " << k;
        }
      }
    }
  }
}

// The device form writes the frame that the Output operator reads, with the CPU's values: for each
// block the chroma of its odd pixel, V first in NV21 and U first in NV12.
TEST(PlainColorConversion, RgbToNv21OnOpenClEqualsTheCpu) {
  const int width = 10;
  const int height = 6;
  const std::array<cv::Mat, 3> rgb{randomPlane(height, width, 12), randomPlane(height, width, 13),
                                   randomPlane(height, width, 14)};
  const Dims dims{1, 3, height, width};
  const std::vector inputs{arrayOf({rgb[0], rgb[1], rgb[2]}, 1),
                           arrayOf({rgb[2], rgb[1], rgb[0]}, 1)};
  writer::Graph bytesGraph;
  bytesGraph.output(
      bytesGraph.add(ColorLayer<42>{}, bytesGraph.input(dims, {kBytes, Layout::kNchw}), {kBytes}));
  bytesGraph.input(dims, {kBytes, Layout::kNchw});
  LiveNet cpu(bytesGraph, bytes());
  ASSERT_EQ(cpu.run(inputs), Result::kOk);
  const Array& expected = cpu.outputs()[0];
  for (const Backend& backend : onOpenCl()) {
    SCOPED_TRACE(backend.name);
    const QenN_DataType type = backend.target.dataType;
    writer::Graph graph;
    graph.output(graph.add(ColorLayer<42>{}, graph.input(dims), {type, Layout::kNv21}));
    graph.output(graph.add(ColorLayer<42>{{1}}, graph.input(dims), {type, Layout::kNv12}));
    LiveNet gpu(graph, backend);
    ASSERT_EQ(gpu.run(inputs), Result::kOk);
    for (const int i : {0, 1}) {
      const Array& actual = gpu.outputs()[i];
      ASSERT_EQ(actual.dims, expected.dims);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          ASSERT_NEAR(actual.at(0, 0, y, x), expected.at(0, 0, y, x), 1) << x << ", " << y;
        }
      }
      for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width; ++x) {
          const int from = i == 0 ? x : x ^ 1;  // NV12 swaps each pair
          ASSERT_NEAR(actual.at(0, 1, y, x), expected.at(0, 1, y, from), 1)
              << "chroma of output " << i << " at " << x << ", " << y;
        }
      }
    }
  }
}

// What the device form cannot read whole is refused, not half converted.
TEST(PlainColorConversion, Nv21OnOpenClRefusesWhatItCannotRead) {
  for (const Backend& backend : onOpenCl()) {
    SCOPED_TRACE(backend.name);
    const QenN_DataType type = backend.target.dataType;
    writer::Graph batches;
    batches.output(batches.add(ColorLayer<38>{},
                               batches.input({2, 2, 4, 8}, {kBytes, Layout::kNv21}), {type}));
    EXPECT_EQ(resultOf(batches, backend), Result::kUnsupported);
    writer::Graph planes;
    const writer::Value luma = planes.input({1, 1, 4, 8}, {kBytes, Layout::kPlaneY});
    const writer::Value vu = planes.input({1, 1, 2, 8}, {kBytes, Layout::kPlaneVu});
    planes.output(planes.add(ColorLayer<38>{}, {luma, vu}, {type}));
    EXPECT_EQ(resultOf(planes, backend), Result::kUnsupported);
    for (const Dims odd : {Dims{1, 3, 5, 8}, Dims{1, 3, 4, 6}, Dims{2, 3, 4, 8}}) {
      writer::Graph frame;
      frame.output(frame.add(ColorLayer<42>{}, frame.input(odd), {type, Layout::kNv21}));
      EXPECT_EQ(resultOf(frame, backend), odd.w == 6 ? Result::kOk : Result::kUnsupported);
    }
  }
}

TEST(PlainColorConversion, Nv21FloatOutputIsNotClamped) {
  const int width = 6;
  const int height = 4;
  cv::Mat y = randomPlane(height, width, 6);
  cv::Mat u = randomPlane(height / 2, width / 2, 7);
  cv::Mat v = randomPlane(height / 2, width / 2, 8);
  // White with the largest chroma: red reaches 255 + 1.402 x 127.
  y.at<uint8_t>(0, 0) = u.at<uint8_t>(0, 0) = v.at<uint8_t>(0, 0) = 255;
  const cv::Mat vu = interleave(u, v, width, true);
  writer::Graph graph;
  const writer::Value nv21 = graph.input({1, 2, height, width}, {kBytes, Layout::kNv21});
  graph.output(graph.add(ColorLayer<38>{}, nv21, {QenN_DataType::kFloat32}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({y, stacked(y, vu)}, 1)}), Result::kOk);
  const Array& rgb = net.outputs()[0];
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const double luma = y.at<uint8_t>(row, x);
      const double blue = u.at<uint8_t>(row / 2, x / 2) - 128.0;
      const double red = v.at<uint8_t>(row / 2, x / 2) - 128.0;
      EXPECT_NEAR(rgb.at(0, 0, row, x), luma + 1.402 * red, 1e-3);
      EXPECT_NEAR(rgb.at(0, 1, row, x), luma - 0.71414 * red - 0.34414 * blue, 1e-3);
      EXPECT_NEAR(rgb.at(0, 2, row, x), luma + 1.772 * blue, 1e-3);
    }
  }
}

TEST(PlainColorConversion, PackedAndPlanar422MatchOpenCv) {
  const int width = 9;
  const int height = 6;
  const cv::Mat y = randomPlane(height, width, 9);
  const cv::Mat u = randomPlane(height, width / 2, 10);
  const cv::Mat v = randomPlane(height, width / 2, 11);
  const auto expected = expectedRgb(y, spread(u, height, width, 0), spread(v, height, width, 0));
  // Packed: Y0 U Y1 V; the odd last pixel has no group of its own.
  cv::Mat packed(height, 2 * width, CV_8U, cv::Scalar(0));
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) packed.at<uint8_t>(row, 2 * x) = y.at<uint8_t>(row, x);
    for (int i = 0; i < width / 2; ++i) {
      packed.at<uint8_t>(row, 4 * i + 1) = u.at<uint8_t>(row, i);
      packed.at<uint8_t>(row, 4 * i + 3) = v.at<uint8_t>(row, i);
    }
  }
  // Planar: two chroma rows share one luma pitch.
  const auto paired = [&](const cv::Mat& chroma) {
    cv::Mat rows(height / 2, width, CV_8U, cv::Scalar(0));
    for (int row = 0; row < height; ++row) {
      for (int i = 0; i < width / 2; ++i) {
        rows.at<uint8_t>(row / 2, (row % 2) * (width / 2) + i) = chroma.at<uint8_t>(row, i);
      }
    }
    return rows;
  };
  writer::Graph graph;
  const writer::Value yuyv = graph.input({2, 1, height, 2 * width}, {kBytes, Layout::kYuyv});
  graph.output(graph.add(ColorLayer<80>{}, yuyv, {kBytes}));
  const writer::Value luma = graph.input({2, 1, height, width}, {kBytes, Layout::kPlaneY});
  const Dims half{2, 1, height / 2, width};
  const writer::Value uPlane = graph.input(half, {kBytes, Layout::kPlaneU});
  const writer::Value vPlane = graph.input(half, {kBytes, Layout::kPlaneV});
  graph.output(graph.add(ColorLayer<78>{{1}}, {luma, uPlane, vPlane}, {kBytes}));
  // One tensor: the luma plane, then U in the first half of the second plane and V in the other.
  cv::Mat second(height, width, CV_8U);
  cv::vconcat(paired(u), paired(v), second);
  const writer::Value frame = graph.input({2, 2, height, width}, {kBytes, Layout::kNchw});
  graph.output(graph.add(ColorLayer<78>{}, frame, {kBytes}));
  LiveNet net(graph, bytes());
  const std::vector inputs{arrayOf({packed}, 2), arrayOf({y}, 2), arrayOf({paired(u)}, 2),
                           arrayOf({paired(v)}, 2), arrayOf({y, second}, 2)};
  ASSERT_EQ(net.run(inputs), Result::kOk);
  for (const int batch : {0, 1}) {
    expectPlanesNear(net.outputs()[0], batch, expected, 0, 1);
    expectPlanesNear(net.outputs()[1], batch, expected, 1, 1);
    expectPlanesNear(net.outputs()[2], batch, expected, 0, 1);
  }
}

// OpenCV's YCrCb of every pixel; the stored chroma must be that of the block's last pixel.
TEST(PlainColorConversion, RgbToYuvTakesTheOddPixelsChroma) {
  const int width = 6;
  const int height = 4;
  std::array<cv::Mat, 3> rgb = {randomPlane(height, width, 12), randomPlane(height, width, 13),
                                randomPlane(height, width, 14)};
  cv::Mat merged;
  cv::merge(rgb.data(), 3, merged);
  cv::Mat ycrcb;
  cv::cvtColor(merged, ycrcb, cv::COLOR_RGB2YCrCb);
  const auto at = [&](int component, int x, int y) {
    return static_cast<double>(ycrcb.at<cv::Vec3b>(y, x)[component]);
  };
  writer::Graph graph;
  const writer::Value planes = graph.input({2, 3, height, width}, {kBytes, Layout::kNchw});
  const writer::Value bgr = graph.input({2, 3, height, width}, {kBytes, Layout::kNchw});
  graph.output(graph.add(ColorLayer<42>{}, planes, {kBytes}));
  graph.output(graph.add(ColorLayer<75>{{1}}, bgr, {kBytes}));
  graph.output(graph.add(ColorLayer<77>{}, planes, {kBytes}));
  graph.output(graph.add(ColorLayer<79>{}, planes, {kBytes}));
  graph.output(graph.add(ColorLayer<81>{}, planes, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({rgb[0], rgb[1], rgb[2]}, 2),
                                arrayOf({rgb[2], rgb[1], rgb[0]}, 2)}),
            Result::kOk);
  const auto& out = net.outputs();
  constexpr int kY = 0;
  constexpr int kV = 1;  // OpenCV's Cr
  constexpr int kU = 2;
  for (const int n : {0, 1}) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int i = 0; i < 4; ++i) ASSERT_NEAR(out[i].at(n, 0, y, x), at(kY, x, y), 1);
        ASSERT_NEAR(out[4].at(n, 0, y, 2 * x), at(kY, x, y), 1);
      }
    }
    for (int k = 0; k < height / 2; ++k) {
      for (int i = 0; i < width / 2; ++i) {
        const int x = 2 * i + 1;
        const int y = 2 * k + 1;
        EXPECT_NEAR(out[0].at(n, 1, k, 2 * i), at(kV, x, y), 1);  // NV21: V, U pairs
        EXPECT_NEAR(out[0].at(n, 1, k, 2 * i + 1), at(kU, x, y), 1);
        EXPECT_NEAR(out[1].at(n, 1, k, i), at(kV, x, y), 1);  // YV12: V rows, then U
        EXPECT_NEAR(out[1].at(n, 1, height / 2 + k, i), at(kU, x, y), 1);
        EXPECT_NEAR(out[2].at(n, 1, k, i), at(kU, x, y), 1);  // I420: U rows, then V
        EXPECT_NEAR(out[2].at(n, 1, height / 2 + k, i), at(kV, x, y), 1);
      }
    }
    for (int y = 0; y < height; ++y) {
      for (int i = 0; i < width / 2; ++i) {
        const int x = 2 * i + 1;
        const int column = (y % 2) * (width / 2) + i;  // 4:2:2: two rows to a pitch
        EXPECT_NEAR(out[3].at(n, 1, y / 2, column), at(kU, x, y), 1);
        EXPECT_NEAR(out[3].at(n, 1, height / 2 + y / 2, column), at(kV, x, y), 1);
        EXPECT_NEAR(out[4].at(n, 0, y, 4 * i + 1), at(kU, x, y), 1);
        EXPECT_NEAR(out[4].at(n, 0, y, 4 * i + 3), at(kV, x, y), 1);
      }
    }
  }
}

// The byte rules to the bit, against the fixed-point sums done here in 64 bits: every pixel's luma,
// and the chroma of each block's last pixel. The table holds the extremes that saturate.
TEST(PlainColorConversion, RgbToYuvBytesFollowTheFixedPointSums) {
  const int height = 2;
  // The extremes that saturate, then pixels whose sums lie within a unit of the last factor's
  // place of a rounding step, so that any factor or rounding half off by one moves them.
  const int pairs[][3] = {{255, 255, 255}, {0, 0, 0},       {0, 0, 255},    {255, 0, 0},
                          {0, 255, 0},     {255, 255, 0},   {0, 255, 255},  {128, 64, 200},
                          {195, 110, 216}, {244, 8, 218},   {207, 236, 27}, {5, 188, 32},
                          {1, 53, 185},    {188, 105, 100}, {4, 4, 67},     {23, 186, 172},
                          {101, 184, 1},   {133, 188, 65},  {83, 70, 70}};
  const int width = 2 * static_cast<int>(std::size(pairs));
  std::array<cv::Mat, 3> rgb = {randomPlane(height, width, 21), randomPlane(height, width, 22),
                                randomPlane(height, width, 23)};
  for (int i = 0; i < width / 2; ++i) {
    for (int c = 0; c < 3; ++c) rgb[c].at<uint8_t>(1, 2 * i + 1) = pairs[i][c];
  }
  const auto fixed = [&](int y, int x, int64_t r, int64_t g, int64_t b, int64_t offset) {
    const int64_t sum = r * rgb[0].at<uint8_t>(y, x) + g * rgb[1].at<uint8_t>(y, x) +
                        b * rgb[2].at<uint8_t>(y, x) + offset;
    return static_cast<double>(std::clamp<int64_t>(sum >> 16, 0, 255));
  };
  const auto luma = [&](int y, int x) { return fixed(y, x, 19595, 38470, 7471, 32768); };
  const auto u = [&](int x) { return fixed(1, x, -11056, -21712, 32768, 128 * 65536 + 32768); };
  const auto v = [&](int x) { return fixed(1, x, 32768, -27440, -5328, 128 * 65536 + 32768); };
  EXPECT_EQ(u(5), 255);  // blue
  EXPECT_EQ(v(7), 255);  // red
  EXPECT_EQ(luma(1, 1), 255);
  EXPECT_EQ(u(1), 128);

  writer::Graph graph;
  const writer::Value planes = graph.input({1, 3, height, width}, {kBytes, Layout::kNchw});
  const writer::Value bgr = graph.input({1, 3, height, width}, {kBytes, Layout::kNchw});
  graph.output(graph.add(ColorLayer<42>{}, planes, {kBytes}));
  graph.output(graph.add(ColorLayer<42>{{1}}, bgr, {kBytes}));
  graph.output(graph.add(ColorLayer<77>{}, planes, {kBytes}));
  graph.output(graph.add(ColorLayer<81>{{1}}, bgr, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({rgb[0], rgb[1], rgb[2]}, 1),
                                arrayOf({rgb[2], rgb[1], rgb[0]}, 1)}),
            Result::kOk);
  const auto& out = net.outputs();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i].at(0, 0, y, x), luma(y, x));
      EXPECT_EQ(out[3].at(0, 0, y, 2 * x), luma(y, x));
    }
  }
  for (int i = 0; i < width / 2; ++i) {
    SCOPED_TRACE(testing::Message() << "block " << i);
    const int x = 2 * i + 1;
    for (int k : {0, 1}) {
      EXPECT_EQ(out[k].at(0, 1, 0, 2 * i), v(x));  // NV21: V, U
      EXPECT_EQ(out[k].at(0, 1, 0, 2 * i + 1), u(x));
    }
    EXPECT_EQ(out[2].at(0, 1, 0, i), u(x));  // I420: the U rows, then V
    EXPECT_EQ(out[2].at(0, 1, height / 2, i), v(x));
    EXPECT_EQ(out[3].at(0, 0, 1, 4 * i + 1), u(x));  // YUYV: Y0 U Y1 V
    EXPECT_EQ(out[3].at(0, 0, 1, 4 * i + 3), v(x));
  }
}

template <int Code>
Result runOnce(const Dims& dims, Layout layout, QenN_DataType in, QenN_DataType out, int32_t order,
               Array* output = nullptr) {
  writer::Graph graph;
  ColorLayer<Code> layer;
  layer.params.channelOrder = order;
  graph.output(graph.add(layer, graph.input(dims, {in, layout}), {out}));
  Backend backend = bytes();
  LiveNet net(graph, backend);
  const Result result = net.run(std::vector{Array(dims, 7)});
  if (output != nullptr && !net.outputs().empty()) *output = net.outputs()[0];
  return result;
}

TEST(PlainColorConversion, RefusesWhatItCannotConvert) {
  const QenN_DataType f32 = QenN_DataType::kFloat32;
  const Dims rgb{1, 3, 4, 6};
  struct Case {
    Result expected;
    Result actual;
  };
  const Case cases[] = {
      {Result::kUnsupported, runOnce<38>({1, 2, 4, 6}, Layout::kNv21, kBytes, kBytes, 2)},
      {Result::kUnsupported, runOnce<38>({1, 2, 4, 6}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kBadArgument, runOnce<76>({1, 1, 4, 6}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<71>({1, 2, 4, 6}, Layout::kNv21, kBytes, kBytes, 0)},
      {Result::kBadArgument, runOnce<79>({1, 3, 4, 7}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kBadArgument, runOnce<77>({1, 3, 4, 7}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<42>({1, 3, 5, 6}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<42>({1, 3, 4, 7}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<81>({1, 3, 4, 7}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<75>(rgb, Layout::kNchw, kBytes, kBytes, 2)},
      {Result::kUnsupported, runOnce<42>(rgb, Layout::kNchw, kBytes, f32, 0)},
      {Result::kUnsupported, runOnce<77>(rgb, Layout::kNchw, kBytes, f32, 0)},
      {Result::kUnsupported, runOnce<81>(rgb, Layout::kNchw, kBytes, f32, 0)},
      {Result::kBadArgument, runOnce<42>(rgb, Layout::kNchw, QenN_DataType::kUint16, kBytes, 0)},
      {Result::kUnsupported, runOnce<77>(rgb, Layout::kNchw, kBytes, kBytes, 2)},
      {Result::kUnsupported, runOnce<79>(rgb, Layout::kNchw, f32, kBytes, 0)},
      {Result::kUnsupported, runOnce<38>({1, 2, 4, 6}, Layout::kNv21, kBytes, kBytes, -1)},
      {Result::kUnsupported, runOnce<71>({1, 2, 4, 6}, Layout::kYv12, kBytes, kBytes, 2)},
      {Result::kUnsupported, runOnce<71>({1, 2, 4, 6}, Layout::kYv12, kBytes, f32, 0)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
  }
}

// An order word other than 0 and 1 is told under the per-batch routine's name with the frame's
// layout, then that routine's line and the conversion's.
TEST(PlainColorConversion, Yv12ToRgbNamesTheOrderItCannotWrite) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(runOnce<71>({1, 2, 4, 6}, Layout::kYv12, kBytes, kBytes, 2), Result::kUnsupported);
  const std::string printed = testing::internal::GetCapturedStdout();
  size_t at = 0;
  for (const char* line : {"mf_QenN_YV21ToRGB_Neon_Quant_Inferface@",
                           ": [ERROR] Unsupported Input Data Layout (datalayout:23, chlorder:2).\n",
                           ": [ERROR] mf_QenN_YV21ToRGB_Neon_Quant_Inferface\n",
                           ": [ERROR] mf_QenN_YV12ToRGB_OpEnv_U8_Neon\n"}) {
    at = printed.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << printed;
  }
}

template <int Code>
Result runPlanes(const std::vector<std::pair<Dims, Layout>>& inputs) {
  writer::Graph graph;
  std::vector<writer::Value> values;
  std::vector<Array> arrays;
  for (const auto& [dims, layout] : inputs) {
    values.push_back(graph.input(dims, {kBytes, layout}));
    arrays.emplace_back(dims, 7);
  }
  graph.output(graph.add(ColorLayer<Code>{}, values, {kBytes}));
  LiveNet net(graph, bytes());
  return net.run(arrays);
}

// Planes that do not make one image are refused before a byte is read: a chroma tensor whose
// batch, rows or columns are not those of its luma, a packed row without one whole pair
// of pixels, and a second chroma plane smaller than the first.
TEST(PlainColorConversion, RefusesPlanesThatDoNotMakeOneImage) {
  const Layout y = Layout::kPlaneY;
  const Layout vu = Layout::kPlaneVu;
  const Dims luma{2, 1, 4, 6};
  struct Case {
    Result expected;
    Result actual;
  };
  const Case cases[] = {
      {Result::kOk, runPlanes<38>({{luma, y}, {{2, 1, 2, 6}, vu}})},
      {Result::kBadArgument, runPlanes<38>({{luma, y}, {{1, 1, 2, 6}, vu}})},
      {Result::kBadArgument, runPlanes<38>({{luma, y}, {{2, 1, 3, 6}, vu}})},
      {Result::kBadArgument, runPlanes<38>({{luma, y}, {{2, 1, 1, 6}, vu}})},
      {Result::kBadArgument, runPlanes<38>({{luma, y}, {{2, 1, 2, 4}, vu}})},
      {Result::kOk, runPlanes<80>({{{1, 1, 2, 4}, Layout::kYuyv}})},
      {Result::kBadArgument, runPlanes<80>({{{1, 1, 2, 2}, Layout::kYuyv}})},
      {Result::kOk,
       runPlanes<71>(
           {{luma, y}, {{2, 1, 2, 3}, Layout::kPlaneV}, {{2, 1, 2, 3}, Layout::kPlaneU}})},
      {Result::kBadArgument,
       runPlanes<71>(
           {{luma, y}, {{2, 1, 2, 3}, Layout::kPlaneV}, {{2, 1, 1, 3}, Layout::kPlaneU}})},
      // Chroma planes of one batch item for a luma of two: the second item's chroma would lie
      // past their end.
      {Result::kBadArgument,
       runPlanes<71>(
           {{luma, y}, {{1, 1, 2, 3}, Layout::kPlaneV}, {{1, 1, 2, 3}, Layout::kPlaneU}})},
      {Result::kBadArgument,
       runPlanes<76>(
           {{luma, y}, {{1, 1, 2, 3}, Layout::kPlaneU}, {{1, 1, 2, 3}, Layout::kPlaneV}})},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
  }
}

// An RGB input of two planes has no blue to read: every RGB-to-YUV kind refuses it, and three
// planes of the same size go through.
TEST(PlainColorConversion, RgbToYuvRefusesAnInputWithoutThreePlanes) {
  const std::pair<Result, Result> cases[] = {
      {runOnce<75>({1, 2, 4, 6}, Layout::kNchw, kBytes, kBytes, 0), Result::kBadArgument},
      {runOnce<79>({1, 2, 4, 6}, Layout::kNchw, kBytes, kBytes, 0), Result::kBadArgument},
      {runOnce<42>({1, 2, 4, 6}, Layout::kNchw, kBytes, kBytes, 0), Result::kBadArgument},
      {runOnce<75>({1, 3, 4, 6}, Layout::kNchw, kBytes, kBytes, 0), Result::kOk},
      {runOnce<79>({1, 3, 4, 6}, Layout::kNchw, kBytes, kBytes, 0), Result::kOk},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
  }
}

// A float frame is a form these kinds do not convert (unsupported); a frame of another element
// type is a wrong input, except for the packed kind, which calls both unsupported.
TEST(PlainColorConversion, YuvToRgbTellsAFloatFrameFromAWrongType) {
  const QenN_DataType f32 = QenN_DataType::kFloat32;
  const QenN_DataType u16 = QenN_DataType::kUint16;
  const Dims frame{1, 2, 4, 6};
  const std::pair<Result, Result> cases[] = {
      {runOnce<76>(frame, Layout::kNchw, f32, kBytes, 0), Result::kUnsupported},
      {runOnce<78>(frame, Layout::kNchw, f32, kBytes, 0), Result::kUnsupported},
      {runOnce<80>({1, 1, 4, 8}, Layout::kYuyv, f32, kBytes, 0), Result::kUnsupported},
      {runOnce<76>(frame, Layout::kNchw, u16, kBytes, 0), Result::kBadArgument},
      {runOnce<78>(frame, Layout::kNchw, u16, kBytes, 0), Result::kBadArgument},
      {runOnce<80>({1, 1, 4, 8}, Layout::kYuyv, u16, kBytes, 0), Result::kUnsupported},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
  }
}

// Separate 4:2:0 chroma planes are read with the first one's row pitch over the first one's
// columns: a second plane of rows padded to another pitch (12 bytes rounded up to 16, the first's
// 3 to 8), or of fewer columns in the same pitch, is refused.
TEST(PlainColorConversion, I420RefusesASecondChromaPlaneOfAnotherPitchOrWidth) {
  const Layout y = Layout::kPlaneY;
  const Layout u = Layout::kPlaneU;
  const Layout v = Layout::kPlaneV;
  const Dims luma{1, 1, 4, 6};
  const Dims chroma{1, 1, 2, 3};
  EXPECT_EQ(runPlanes<76>({{luma, y}, {chroma, u}, {chroma, v}}), Result::kOk);
  EXPECT_EQ(runPlanes<76>({{luma, y}, {chroma, u}, {{1, 1, 2, 12}, v}}), Result::kBadArgument);
  EXPECT_EQ(runPlanes<76>({{luma, y}, {chroma, u}, {{1, 1, 2, 2}, v}}), Result::kBadArgument);
}

// Separate 4:2:2 chroma planes hold H rows of W / 2 each: planes of one row, however many batch
// items they would serve, are refused before a byte is read, and planes of the luma's size pass.
TEST(PlainColorConversion, Planar422RefusesChromaPlanesTooSmallForTheImage) {
  const Layout y = Layout::kPlaneY;
  const Layout u = Layout::kPlaneU;
  const Layout v = Layout::kPlaneV;
  for (const int batch : {1, 2}) {
    SCOPED_TRACE(batch);
    const Dims luma{batch, 1, 4, 6};
    const Dims row{batch, 1, 1, 6};
    EXPECT_EQ(runPlanes<78>({{luma, y}, {row, u}, {row, v}}), Result::kBadArgument);
    EXPECT_EQ(runPlanes<78>({{luma, y}, {luma, u}, {row, v}}), Result::kBadArgument);
    EXPECT_EQ(runPlanes<78>({{luma, y}, {luma, u}, {luma, v}}), Result::kOk);
  }
}

TEST(PlainColorConversion, FloatRgbToNv21) {
  Array out;
  ASSERT_EQ(runOnce<42>({1, 3, 4, 6}, Layout::kNchw, QenN_DataType::kFloat32, kBytes, 0, &out),
            Result::kOk);
  // Gray 7: Y 7 (truncated from 6.99...), chroma 128 or just below it.
  EXPECT_NEAR(out.at(0, 0, 3, 5), 7, 1);
  EXPECT_NEAR(out.at(0, 1, 1, 4), 128, 1);
}

// Floats on the 0..255 scale: clamped to it, then cut off toward zero, never rounded.
TEST(PlainColorConversion, FloatRgbToNv21ClampsAndCutsOff) {
  const Dims dims{1, 3, 2, 8};
  Array input(dims);
  const double extremes[][3] = {{-40.25, 10.5, 300.0}, {300.0, -5.0, -5.0}, {200.2, 270.9, 15.4}};
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < dims.h; ++y) {
      for (int x = 0; x < dims.w; ++x)
        input.at(0, c, y, x) = (37 * x + 91 * y + 53 * c) % 250 + 0.37;
    }
    for (int i = 0; i < 3; ++i) input.at(0, c, 1, 2 * i + 1) = extremes[i][c];
  }
  // The single-precision factors, summed in double: 1e-6 off at most, never near a whole number.
  const auto rule = [&](int y, int x, float offset, float r, float g, float b) {
    const double sum = offset + double{r} * input.at(0, 0, y, x) +
                       double{g} * input.at(0, 1, y, x) + double{b} * input.at(0, 2, y, x);
    return std::trunc(std::clamp(sum, 0.0, 255.0));
  };
  writer::Graph graph;
  graph.output(graph.add(ColorLayer<42>{}, graph.input(dims, {QenN_DataType::kFloat32}), {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
  const Array& out = net.outputs()[0];
  for (int y = 0; y < dims.h; ++y) {
    for (int x = 0; x < dims.w; ++x) {
      EXPECT_EQ(out.at(0, 0, y, x), rule(y, x, 0.0F, 0.299F, 0.587F, 0.114F)) << x << ", " << y;
    }
  }
  for (int i = 0; i < dims.w / 2; ++i) {
    EXPECT_EQ(out.at(0, 1, 0, 2 * i), rule(1, 2 * i + 1, 128.0F, 0.5F, -0.4187F, -0.0813F)) << i;
    EXPECT_EQ(out.at(0, 1, 0, 2 * i + 1), rule(1, 2 * i + 1, 128.0F, -0.1687F, -0.3313F, 0.5F))
        << i;
  }
}

// One channel at a time, set so that its factor's term ends 0.005 above or below a whole number:
// a factor moved in its fourth digit moves the term by 0.01 or more and the cut-off value by one.
TEST(PlainColorConversion, FloatRgbToNv21CutsOffEachFactorsTerm) {
  struct Factor {
    int plane;  // 0 luma, 1 U, 2 V
    int channel;
    float value;
  };
  const Factor factors[] = {{0, 0, 0.299F},   {0, 1, 0.587F},   {0, 2, 0.114F},
                            {1, 0, -0.1687F}, {1, 1, -0.3313F}, {1, 2, 0.5F},
                            {2, 0, 0.5F},     {2, 1, -0.4187F}, {2, 2, -0.0813F}};
  // Each case is one 2 x 2 block: luma cases set pixel (0, 0), chroma cases the odd one (1, 1).
  const Dims dims{1, 3, 2, 2 * 2 * static_cast<int>(std::size(factors))};
  Array input(dims);
  for (size_t i = 0; i < 2 * std::size(factors); ++i) {
    const Factor& f = factors[i / 2];
    const double above = i % 2 == 0 ? 0.005 : -0.005;
    const double offset = f.plane == 0 ? 0.0 : 128.0;
    // A whole number that a channel value of 100 to 255 reaches.
    const double whole = std::round(offset + double{f.value} * 180.0);
    const int x = 2 * static_cast<int>(i) + (f.plane == 0 ? 0 : 1);
    input.at(0, f.channel, f.plane == 0 ? 0 : 1, x) = (whole + above - offset) / double{f.value};
  }
  writer::Graph graph;
  graph.output(graph.add(ColorLayer<42>{}, graph.input(dims, {QenN_DataType::kFloat32}), {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
  const Array& out = net.outputs()[0];
  for (size_t i = 0; i < 2 * std::size(factors); ++i) {
    const Factor& f = factors[i / 2];
    const double above = i % 2 == 0 ? 0.005 : -0.005;
    const double whole = std::round((f.plane == 0 ? 0.0 : 128.0) + double{f.value} * 180.0) + above;
    const auto block = static_cast<int>(i);
    // NV21 stores V, then U, for each block.
    const double actual = f.plane == 0   ? out.at(0, 0, 0, 2 * block)
                          : f.plane == 1 ? out.at(0, 1, 0, 2 * block + 1)
                                         : out.at(0, 1, 0, 2 * block);
    EXPECT_EQ(actual, std::floor(whole))
        << "plane " << f.plane << " channel " << f.channel << (above > 0 ? " above" : " below");
  }
}

TEST(CropSampling, BilinearTablesFollowTheCentres) {
  struct Case {
    int length, count;
    float scale;
    std::vector<QenN_BilinearTap<int32_t>> taps;
  };
  const Case cases[] = {
      {4, 2, 2.0F, {{0, 1, 2097152}, {2, 3, 2097152}}},
      {2, 4, 0.5F, {{0, 0, 3145728}, {0, 1, 1048576}, {0, 1, 3145728}, {1, 1, 1048576}}},
      {3, 3, 1.0F, {{0, 1, 0}, {1, 2, 0}, {2, 2, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<QenN_BilinearTap<int32_t>> table(c.taps.size());
    mf_QenN_ResizeBilinear_BuildTable(c.length, c.count, table.data(), 22, c.scale);
    for (size_t d = 0; d < table.size(); ++d) {
      EXPECT_EQ(table[d].first, c.taps[d].first) << d;
      EXPECT_EQ(table[d].second, c.taps[d].second) << d;
      EXPECT_EQ(table[d].weight, c.taps[d].weight) << d;
    }
  }
}

// The table against its rule worked in double: the centre's product and the -0.5 rounded once
// to single precision, the weight the fraction times 2^22 cut toward zero. Scales whose products
// need more than 24 bits tell one rounding from two, and thirds leave weights that a rounding
// would move.
TEST(CropSampling, BilinearTablesRoundOnceAndCutTheirWeights) {
  const float scales[] = {0.7F, 1.3F, 3.1F, 1.0F / 3.0F, 640.0F / 227.0F, 5.0F / 7.0F};
  for (const float scale : scales) {
    const int count = 97;
    const int length = static_cast<int>(std::ceil(scale * count));
    std::vector<QenN_BilinearTap<int32_t>> table(count);
    mf_QenN_ResizeBilinear_BuildTable(length, count, table.data(), 22, scale);
    for (int d = 0; d < count; ++d) {
      const double exact = (d + 0.5) * static_cast<double>(scale) - 0.5;
      const double f = static_cast<float>(exact);
      const double i = std::floor(f);
      const auto weight = static_cast<int32_t>(std::floor((f - i) * 4194304.0));
      EXPECT_EQ(table[d].first, static_cast<uint32_t>(std::max(i, 0.0))) << scale << " " << d;
      EXPECT_EQ(table[d].second, static_cast<uint32_t>(std::min(i + 1, length - 1.0)))
          << scale << " " << d;
      EXPECT_EQ(table[d].weight, weight) << scale << " " << d;
    }
  }
}

// The turn's 16.16 steps against the rule worked in double, each product and quotient rounded
// to single precision where the rule rounds it, then cut toward zero. Zooms and extents whose
// quotients are inexact tell apart the two orders of the scale; centres far from the origin
// tell the fused start from two roundings and a cut from a rounding, and carry the last bit
// of the angle's constant into the start.
TEST(CropSampling, RotationStepsRoundWhereTheirRuleRounds) {
  struct Case {
    int angle, cropWidth, cropHeight, outWidth, outHeight;
    float zoom;
    int sourceX, sourceY, centreX, centreY;
  };
  const Case cases[] = {
      {0, 16, 16, 16, 16, 1.0F, 0, 0, 0, 0},
      {90, 16, 16, 16, 16, 1.0F, 8, 8, 8, 8},
      {33, 301, 203, 97, 61, 1.37F, 1000, 777, 48, 30},
      {-71, 1021, 999, 113, 89, 0.713F, 12345, 6789, 56, 44},
      {215, 77, 55, 13, 11, 2.9F, 300, 200, 6, 5},
      {359, 4001, 3001, 7, 9, 0.31F, 5000, 4000, 3, 4},
      {33, 203, 203, 61, 61, 1.37F, 100, 50, 3001, 2003},
      {1505, 999, 777, 89, 9, 0.713F, 0, 0, 2500, 1700},  // a turn whose angle the constant rounds
      {-71, 3001, 1000, 13, 7, 2.9F, 20000, 10000, 4097, 3001},
      {0, 100, 100, 1, 1, 1.0e5F, 0, 0, 0, 0},  // steps past the 32-bit limit saturate
  };
  const auto cut = [](double v) {
    return static_cast<int32_t>(std::clamp(std::trunc(v * 65536.0), -2147483648.0, 2147483647.0));
  };
  for (const Case& c : cases) {
    QenN_RotateParams params;
    params.angle = c.angle;
    params.cropWidth = c.cropWidth;
    params.cropHeight = c.cropHeight;
    params.zoom = c.zoom;
    params.sourceX = c.sourceX;
    params.sourceY = c.sourceY;
    params.centreX = c.centreX;
    params.centreY = c.centreY;
    const color::RotationSteps steps = color::rotationSteps(params, c.outHeight, c.outWidth);
    const auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    const double sy = single(single(double{c.zoom} * c.cropHeight) / c.outHeight);
    const double sx = single(single(double{c.zoom} * c.cropWidth) / c.outWidth);
    const double theta = single(c.angle * (3.141592653 / 180.0));
    const double s = single(std::sin(theta));
    const double co = single(std::cos(theta));
    const double a = single(co * sx), b = single(s * sx), d = single(co * sy), e = single(s * sy);
    const double x0 = single(c.sourceX - single(e * c.centreY + single(a * c.centreX)));
    const double y0 = single(c.sourceY - single(d * c.centreY + single(b * -c.centreX)));
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(steps.x0, cut(x0));
    EXPECT_EQ(steps.y0, cut(y0));
    EXPECT_EQ(steps.columnX, cut(a));
    EXPECT_EQ(steps.columnY, cut(b));
    EXPECT_EQ(steps.rowX, cut(e));
    EXPECT_EQ(steps.rowY, cut(d));
  }
}

// The sampling steps of a 16 x 16 crop of a 16 x 16 image about its centre (8, 8).
color::RotationSteps centredSteps(int angle, float zoom) {
  QenN_RotateParams params;
  params.angle = angle;
  params.cropWidth = params.cropHeight = 16;
  params.zoom = zoom;
  params.sourceX = params.sourceY = params.centreX = params.centreY = 8;
  return color::rotationSteps(params, 16, 16);
}

// At a quarter turn the source y falls by sx along an output row and each further row moves x
// by sy, so the output's column c of row r reads source (8 + (r - 8), 8 - (c - 8)).
TEST(CropSampling, AQuarterTurnWalksUpTheSource) {
  const color::RotationSteps steps = centredSteps(90, 1.0F);
  for (int row = 2; row < 14; ++row) {
    for (int column = 2; column < 14; ++column) {
      const color::Source source = color::rotatedSource(steps, column, row, 16, 16);
      ASSERT_TRUE(source.inside) << column << ", " << row;
      const double x = source.x.first + source.x.weight / 65536.0;
      const double y = source.y.first + source.y.weight / 65536.0;
      EXPECT_NEAR(x, row, 1e-3) << column << ", " << row;
      EXPECT_NEAR(y, 16 - column, 1e-3) << column << ", " << row;
    }
  }
}

// At half zoom and no turn every other output column and row falls halfway between two source
// pixels: the whole 16-bit fraction, 0x8000, weighs the second.
TEST(CropSampling, AHalfZoomFallsBetweenPixels) {
  const color::RotationSteps steps = centredSteps(0, 0.5F);
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      const color::Source source = color::rotatedSource(steps, column, row, 16, 16);
      ASSERT_TRUE(source.inside) << column << ", " << row;
      EXPECT_EQ(source.x.first, 4 + column / 2) << column;
      EXPECT_EQ(source.x.second, 5 + column / 2) << column;
      EXPECT_EQ(source.x.weight, column % 2 * 0x8000) << column;
      EXPECT_EQ(source.y.first, 4 + row / 2) << row;
      EXPECT_EQ(source.y.weight, row % 2 * 0x8000) << row;
    }
  }
}

// Nearest sampling of crops up to the largest int over small outputs: the 16.16 step passes an
// int32, yet every sample lies where the exact rule puts it, clamped to the last column and row.
TEST(CropSampling, NearestStepsOfExtremeCropsAreExact) {
  struct Case {
    int32_t cropX, cropY, cropWidth, cropHeight;
    int32_t outWidth, outHeight;
  };
  const Case cases[] = {
      {0, 0, INT32_MAX, INT32_MAX, 2, 3},
      {3, 1, 1 << 20, 5, 4, 5},                                // a scale of 2^18: a step of 2^34
      {INT32_MAX - 1, INT32_MAX - 1, 1 << 30, 1 << 30, 2, 2},  // origins that int sums wrap
  };
  constexpr int32_t kWidth = 64;
  constexpr int32_t kHeight = 48;
  for (const Case& c : cases) {
    color::QenN_CropResizeArgs args{};
    args.inputHeight = kHeight;
    args.inputWidth = kWidth;
    args.cropX = c.cropX;
    args.cropY = c.cropY;
    args.resizeMode = 1;
    args.scaleX = static_cast<float>(c.cropWidth) / static_cast<float>(c.outWidth);
    args.scaleY = static_cast<float>(c.cropHeight) / static_cast<float>(c.outHeight);
    const color::CropSampler sampler(args);
    const auto expected = [](int32_t origin, int index, float scale, int32_t length) {
      const auto step = static_cast<int64_t>(static_cast<double>(scale) * 65536.0);
      return static_cast<int>(std::min<int64_t>(origin + ((index * step) >> 16), length - 1));
    };
    for (const int index : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "crop " << c.cropWidth << " x " << c.cropHeight << " at "
                                      << c.cropX << ", " << c.cropY << ", " << index);
      const color::Source source = sampler.at(index, index);
      EXPECT_EQ(source.x.first, expected(c.cropX, index, args.scaleX, kWidth));
      EXPECT_EQ(source.y.first, expected(c.cropY, index, args.scaleY, kHeight));
      EXPECT_GE(source.x.first, 0);
      EXPECT_GE(source.y.first, 0);
    }
  }
}

// Neighbours differ by at most 32, so that an 11-bit and a 22-bit blend agree closely.
cv::Mat smoothPlane(int rows, int columns, int seed) {
  cv::Mat plane(rows, columns, CV_8U);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const double value = 128 + 90 * std::sin((x + seed) / 4.0) * std::cos((y + 2 * seed) / 5.0);
      plane.at<uint8_t>(y, x) = static_cast<uint8_t>(value + (x * 7 + y * 13 + seed) % 9);
    }
  }
  return plane;
}

// The chroma that pixel (x, y) of a crop at (cropX, cropY) takes: pairs counted from the pair at
// the crop origin. `rowShift` 0 for 4:2:2, whose rows are not halved.
cv::Mat spreadFromCrop(const cv::Mat& chroma, cv::Rect crop, int rowShift) {
  cv::Mat full(crop.height, crop.width, CV_8U);
  for (int y = 0; y < crop.height; ++y) {
    for (int x = 0; x < crop.width; ++x) {
      const int row = rowShift == 1 ? (crop.y >> 1) + (y >> 1) : crop.y + y;
      full.at<uint8_t>(y, x) = chroma.at<uint8_t>(
          std::min(row, chroma.rows - 1), std::min((crop.x >> 1) + (x >> 1), chroma.cols - 1));
    }
  }
  return full;
}

std::array<cv::Mat, 3> resizedRgb(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v,
                                  cv::Size size, int interpolation) {
  std::array<cv::Mat, 3> scaled;
  cv::resize(y, scaled[0], size, 0, 0, interpolation);
  cv::resize(u, scaled[1], size, 0, 0, interpolation);
  cv::resize(v, scaled[2], size, 0, 0, interpolation);
  return expectedRgb(scaled[0], scaled[1], scaled[2]);
}

// The rule itself: Q22 taps, truncating blends, then the Q16 conversion.
std::array<cv::Mat, 3> modelCropRgb(const cv::Mat& y, const cv::Mat& u, const cv::Mat& v,
                                    cv::Size size) {
  std::vector<QenN_BilinearTap<int32_t>> columns(size.width);
  std::vector<QenN_BilinearTap<int32_t>> rows(size.height);
  mf_QenN_ResizeBilinear_BuildTable(y.cols, size.width, columns.data(), 22,
                                    static_cast<float>(y.cols) / static_cast<float>(size.width));
  mf_QenN_ResizeBilinear_BuildTable(y.rows, size.height, rows.data(), 22,
                                    static_cast<float>(y.rows) / static_cast<float>(size.height));
  std::array<cv::Mat, 3> rgb;
  for (cv::Mat& plane : rgb) plane.create(size, CV_8U);
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      const auto c0 = static_cast<int>(columns[c].first);
      const auto c1 = static_cast<int>(columns[c].second);
      const int fx = columns[c].weight;
      const auto r0 = static_cast<int>(rows[r].first);
      const auto r1 = static_cast<int>(rows[r].second);
      const int fy = rows[r].weight;
      const auto blend = [&](const cv::Mat& m) {
        const int p00 = m.at<uint8_t>(r0, c0);
        const int p01 = m.at<uint8_t>(r0, c1);
        const int p10 = m.at<uint8_t>(r1, c0);
        const int p11 = m.at<uint8_t>(r1, c1);
        const int top = p00 + (((p01 - p00) * fx) >> 22);
        const int bottom = p10 + (((p11 - p10) * fx) >> 22);
        return top + (((bottom - top) * fy) >> 22);
      };
      const int luma = blend(y) * 65536 + 32768;
      const int blue = blend(u) - 128;
      const int red = blend(v) - 128;
      rgb[0].at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>((luma + 91881 * red) >> 16);
      rgb[1].at<uint8_t>(r, c) =
          cv::saturate_cast<uint8_t>((luma - 22544 * blue - 46793 * red) >> 16);
      rgb[2].at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>((luma + 116130 * blue) >> 16);
    }
  }
  return rgb;
}

QenN_CropResizeParams cropOf(cv::Rect crop, cv::Size size, int mode, int order) {
  return {crop.x, crop.y, crop.height, crop.width, order, mode, size.width, size.height};
}

// Three truncations in each of the Q22 blends of Y, U and V, against OpenCV's rounded ones, and
// then 1.4 or 1.8 times the chroma: a few units. The integer model is the exact check.
constexpr int kTruncationSlack = 6;

// Odd origins, crops that touch the right and bottom edges, both orders, every input form.
TEST(CropResize, BilinearMatchesOpenCvOnEveryForm) {
  const int width = 21;
  const int height = 14;
  const cv::Mat y = smoothPlane(height, width, 0);
  const cv::Mat u = smoothPlane(height / 2, width / 2, 3);
  const cv::Mat v = smoothPlane(height / 2, width / 2, 5);
  const cv::Mat u422 = smoothPlane(height, width / 2, 7);
  const cv::Mat v422 = smoothPlane(height, width / 2, 9);
  struct Case {
    cv::Rect crop;
    cv::Size size;
  };
  const Case cases[] = {
      {{3, 1, 17, 13}, {11, 7}},
      {{5, 5, 16, 9}, {23, 13}},
      {{0, 0, 20, 14}, {9, 5}},
      {{2, 0, 7, 14}, {5, 11}}};  // taller than wide: the rows reach past the crop's width
  for (const Case& c : cases) {
    for (const int order : {0, 1}) {
      writer::Graph graph;
      const writer::Value nv21 = graph.input({2, 2, height, width}, {kBytes, Layout::kNv21});
      const writer::Value luma = graph.input({2, 1, height, width}, {kBytes, Layout::kPlaneY});
      const Dims quarter{2, 1, height / 2, width / 2};
      const writer::Value uPlane = graph.input(quarter, {kBytes, Layout::kPlaneU});
      const writer::Value vPlane = graph.input(quarter, {kBytes, Layout::kPlaneV});
      const Dims half{2, 1, height / 2, width};
      const writer::Value u2 = graph.input(half, {kBytes, Layout::kPlaneU});
      const writer::Value v2 = graph.input(half, {kBytes, Layout::kPlaneV});
      const auto params = cropOf(c.crop, c.size, 0, order);
      graph.output(graph.add(writer::CropColorLayer<89>{{params}}, nv21, {kBytes}));
      graph.output(
          graph.add(writer::CropColorLayer<73>{{params}}, {luma, vPlane, uPlane}, {kBytes}));
      graph.output(
          graph.add(writer::CropColorLayer<83>{{params}}, {luma, uPlane, vPlane}, {kBytes}));
      graph.output(graph.add(writer::CropColorLayer<91>{{params}}, {luma, u2, v2}, {kBytes}));
      const auto paired = [&](const cv::Mat& chroma) {
        cv::Mat rows(height / 2, width, CV_8U, cv::Scalar(0));
        for (int r = 0; r < height; ++r) {
          for (int i = 0; i < width / 2; ++i) {
            rows.at<uint8_t>(r / 2, (r % 2) * (width / 2) + i) = chroma.at<uint8_t>(r, i);
          }
        }
        return rows;
      };
      LiveNet net(graph, bytes());
      const std::vector inputs{arrayOf({y, stacked(y, interleave(u, v, width, true))}, 2),
                               arrayOf({y}, 2),
                               arrayOf({u}, 2),
                               arrayOf({v}, 2),
                               arrayOf({paired(u422)}, 2),
                               arrayOf({paired(v422)}, 2)};
      ASSERT_EQ(net.run(inputs), Result::kOk);
      const cv::Mat lumaCrop = y(c.crop);
      const auto expected420 = resizedRgb(lumaCrop, spreadFromCrop(u, c.crop, 1),
                                          spreadFromCrop(v, c.crop, 1), c.size, cv::INTER_LINEAR);
      const auto expected422 =
          resizedRgb(lumaCrop, spreadFromCrop(u422, c.crop, 0), spreadFromCrop(v422, c.crop, 0),
                     c.size, cv::INTER_LINEAR);
      const auto model420 = modelCropRgb(lumaCrop, spreadFromCrop(u, c.crop, 1),
                                         spreadFromCrop(v, c.crop, 1), c.size);
      const auto model422 = modelCropRgb(lumaCrop, spreadFromCrop(u422, c.crop, 0),
                                         spreadFromCrop(v422, c.crop, 0), c.size);
      for (const int batch : {0, 1}) {
        for (int i = 0; i < 3; ++i) expectPlanesNear(net.outputs()[i], batch, model420, order, 0);
        expectPlanesNear(net.outputs()[3], batch, model422, order, 0);
      }
      for (const int batch : {0, 1}) {
        for (int i = 0; i < 3; ++i) {
          SCOPED_TRACE(testing::Message()
                       << "form " << i << " crop " << c.crop << " order " << order);
          expectPlanesNear(net.outputs()[i], batch, expected420, order, kTruncationSlack);
        }
        SCOPED_TRACE(testing::Message() << "4:2:2 crop " << c.crop);
        expectPlanesNear(net.outputs()[3], batch, expected422, order, kTruncationSlack);
      }
      EXPECT_EQ(net.outputs()[1].values, net.outputs()[2].values);
    }
  }
}

// Exact 16.16 scales: nearest equals OpenCV's, with chroma of the source pixel itself.
TEST(CropResize, NearestMatchesOpenCvAndClampsAtTheEdges) {
  const int width = 20;
  const int height = 12;
  const cv::Mat y = randomPlane(height, width, 20);
  const cv::Mat u = randomPlane(height / 2, width / 2, 21);
  const cv::Mat v = randomPlane(height / 2, width / 2, 22);
  const cv::Rect crop{3, 1, 16, 8};
  const cv::Size size{8, 4};
  writer::Graph graph;
  const writer::Value nv21 = graph.input({1, 2, height, width}, {kBytes, Layout::kNv21});
  graph.output(graph.add(writer::CropColorLayer<89>{{cropOf(crop, size, 1, 0)}}, nv21, {kBytes}));
  // Reaching past the right and bottom edges: clamped to the last column and row.
  graph.output(
      graph.add(writer::CropColorLayer<89>{{cropOf({15, 9, 16, 8}, size, 1, 0)}}, nv21, {kBytes}));
  // A scale of 10 / 6, which 16.16 does not hold: the step is 109226.67 truncated.
  const cv::Size third{6, 6};
  graph.output(
      graph.add(writer::CropColorLayer<89>{{cropOf({1, 2, 10, 10}, third, 1, 0)}}, nv21, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({y, stacked(y, interleave(u, v, width, true))}, 1)}),
            Result::kOk);
  const cv::Mat uFull = spread(u, height, width, 1);
  const cv::Mat vFull = spread(v, height, width, 1);
  expectPlanesNear(net.outputs()[0], 0,
                   resizedRgb(y(crop), uFull(crop), vFull(crop), size, cv::INTER_NEAREST), 0, 1);
  const auto edge = expectedRgb(y, uFull, vFull);
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < size.height; ++row) {
      for (int x = 0; x < size.width; ++x) {
        const int sx = std::min(15 + 2 * x, width - 1);
        const int sy = std::min(9 + 2 * row, height - 1);
        ASSERT_NEAR(net.outputs()[1].at(0, c, row, x), edge[c].at<uint8_t>(sy, sx), 1);
      }
    }
    for (int row = 0; row < third.height; ++row) {
      for (int x = 0; x < third.width; ++x) {
        const int sx = 1 + ((x * 109226) >> 16);
        const int sy = 2 + ((row * 109226) >> 16);
        ASSERT_NEAR(net.outputs()[2].at(0, c, row, x), edge[c].at<uint8_t>(sy, sx), 1)
            << x << ", " << row;
      }
    }
  }
}

TEST(CropResize, PackedRowsTakeTheChromaOfTheirOwnPixel) {
  const int width = 16;
  const int height = 6;
  const cv::Mat y = smoothPlane(height, width, 30);
  const cv::Mat u = smoothPlane(height, width / 2, 31);
  const cv::Mat v = smoothPlane(height, width / 2, 32);
  cv::Mat packed(height, 2 * width, CV_8U);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      packed.at<uint8_t>(row, 2 * x) = y.at<uint8_t>(row, x);
      packed.at<uint8_t>(row, 2 * x + 1) = (x % 2 == 0 ? u : v).at<uint8_t>(row, x / 2);
    }
  }
  const cv::Rect crop{3, 1, 13, 5};  // odd origin: the first pixel is the odd one of its pair
  const cv::Size size{13, 5};
  writer::Graph graph;
  const writer::Value yuyv = graph.input({2, 1, height, 2 * width}, {kBytes, Layout::kYuyv});
  graph.output(graph.add(writer::CropColorLayer<93>{{cropOf(crop, size, 0, 0)}}, yuyv, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({packed}, 2)}), Result::kOk);
  const cv::Mat uFull = spread(u, height, width, 0);
  const cv::Mat vFull = spread(v, height, width, 0);
  expectPlanesNear(net.outputs()[0], 1, expectedRgb(y(crop), uFull(crop), vFull(crop)), 0, 1);
}

// Against an inverse affine warp of the spread planes, away from the source's border.
TEST(CropRotate, MatchesAnAffineWarp) {
  const int width = 31;
  const int height = 24;
  const cv::Mat y = smoothPlane(height, width, 40);
  const cv::Mat u = smoothPlane(height / 2, width / 2 + 1, 41);
  const cv::Mat v = smoothPlane(height / 2, width / 2 + 1, 42);
  const cv::Mat uFull = spread(u, height, width, 1);
  const cv::Mat vFull = spread(v, height, width, 1);
  for (const int angle : {0, 30, 90, -145}) {
    QenN_RotateParams params;
    params.cropHeight = 16;
    params.cropWidth = 20;
    params.angle = angle;
    params.sourceX = 15;
    params.sourceY = 11;
    params.centreX = 9;
    params.centreY = 6;
    params.zoom = 1.25F;
    params.outHeight = 13;
    params.outWidth = 19;
    params.channelOrder = angle < 0 ? 1 : 0;
    writer::Graph graph;
    const writer::Value luma = graph.input({2, 1, height, width}, {kBytes, Layout::kPlaneY});
    const Dims quarter{2, 1, u.rows, u.cols};
    const writer::Value uPlane = graph.input(quarter, {kBytes, Layout::kPlaneU});
    const writer::Value vPlane = graph.input(quarter, {kBytes, Layout::kPlaneV});
    graph.output(graph.add(ColorLayer<101>{params}, {luma, uPlane, vPlane}, {kBytes}));
    LiveNet net(graph, bytes());
    ASSERT_EQ(net.run(std::vector{arrayOf({y}, 2), arrayOf({u}, 2), arrayOf({v}, 2)}), Result::kOk);

    const float sx = params.zoom * 20 / 19;
    const float sy = params.zoom * 16 / 13;
    const double theta = angle * 0.017453292516666667;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // Source = M * (column, row, 1).
    const cv::Matx23d map{c * sx,  s * sy, 15 - c * sx * 9 - s * sy * 6,
                          -s * sx, c * sy, 11 + s * sx * 9 - c * sy * 6};
    std::array<cv::Mat, 3> warped;
    const cv::Mat planes[] = {y, uFull, vFull};
    for (int i = 0; i < 3; ++i) {
      cv::warpAffine(planes[i], warped[i], cv::Mat(map), {19, 13},
                     cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
    }
    const auto expected = expectedRgb(warped[0], warped[1], warped[2]);
    const int order = params.channelOrder;
    for (int row = 0; row < 13; ++row) {
      for (int x = 0; x < 19; ++x) {
        const cv::Vec2d at = map * cv::Vec3d(x, row, 1);
        const bool deep = at[0] > 0.1 && at[1] > 0.1 && at[0] < width - 2.1 && at[1] < height - 2.1;
        const bool out =
            at[0] < -0.1 || at[1] < -0.1 || at[0] > width - 0.9 || at[1] > height - 0.9;
        for (int ch = 0; ch < 3; ++ch) {
          const double actual = net.outputs()[0].at(1, ch, row, x);
          if (deep) {
            ASSERT_NEAR(actual, expected[order == 1 ? 2 - ch : ch].at<uint8_t>(row, x),
                        kTruncationSlack)
                << "angle " << angle << " at " << x << ", " << row;
          } else if (out) {
            ASSERT_EQ(actual, 0) << "angle " << angle << " at " << x << ", " << row;
          }
        }
      }
    }
  }
}

QenN_RotateParams identityTurn(int sourceX, int sourceY, cv::Size size) {
  QenN_RotateParams params;
  params.cropHeight = size.height;
  params.cropWidth = size.width;
  params.sourceX = sourceX;
  params.sourceY = sourceY;
  params.zoom = 1.0F;
  params.outHeight = size.height;
  params.outWidth = size.width;
  return params;
}

template <class Piece>
Result cropResult(const Piece& piece, const Dims& dims) {
  writer::Graph graph;
  graph.output(graph.add(piece, graph.input(dims, {kBytes, Layout::kNv21}), {kBytes}));
  LiveNet net(graph, bytes());
  return net.run(std::vector{Array(dims, 9)});
}

TEST(CropResize, RefusesCropsThatLeaveTheImage) {
  const Dims frame{1, 2, 8, 10};
  struct Case {
    cv::Rect crop;
    int mode;
    int order;
    Result expected;
  };
  const Case cases[] = {
      {{0, 0, 10, 8}, 0, 0, Result::kOk},
      {{1, 0, 10, 8}, 0, 0, Result::kBadArgument},
      {{0, 1, 10, 8}, 0, 0, Result::kBadArgument},
      {{2, 2, 0, 4}, 0, 0, Result::kBadArgument},
      {{-1, 0, 4, 4}, 1, 0, Result::kBadArgument},
      {{0, -2, 4, 4}, 0, 0, Result::kBadArgument},
      {{6, 6, 8, 8}, 1, 0, Result::kOk},
      {{0, 0, 4, 4}, 2, 0, Result::kBadArgument},
      {{0, 0, 4, 4}, -1, 0, Result::kBadArgument},
      {{0, 0, 4, 4}, 0, 2, Result::kUnsupported},
      {{0, 0, 4, 4}, 0, -1, Result::kUnsupported},
      // Nearest steps back from the origin with a negative size.
      {{2, 2, -4, 4}, 1, 0, Result::kBadArgument},
      {{2, 2, 4, -1}, 1, 0, Result::kBadArgument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        cropResult(writer::CropColorLayer<89>{{cropOf(c.crop, {4, 3}, c.mode, c.order)}}, frame),
        c.expected)
        << c.crop << " mode " << c.mode << " order " << c.order;
  }
  // The turned kind takes the same two orders only.
  for (const int order : {0, 1, 2, -1}) {
    QenN_RotateParams turn = identityTurn(5, 4, {4, 3});
    turn.channelOrder = order;
    EXPECT_EQ(cropResult(ColorLayer<90>{turn}, frame),
              order == 0 || order == 1 ? Result::kOk : Result::kUnsupported)
        << "turned, order " << order;
  }

  // The planar kinds answer 101 to a resize mode or a channel order they do not have.
  const Dims luma{1, 1, 8, 10};
  const auto planarResult = [&](const auto& piece, const Dims& chroma, Layout second,
                                const Dims& lastChroma = {}) {
    writer::Graph graph;
    const Layout third = second == Layout::kPlaneU ? Layout::kPlaneV : Layout::kPlaneU;
    const Dims last = lastChroma == Dims{} ? chroma : lastChroma;
    graph.output(
        graph.add(piece,
                  {graph.input(luma, {kBytes, Layout::kPlaneY}),
                   graph.input(chroma, {kBytes, second}), graph.input(last, {kBytes, third})},
                  {kBytes}));
    LiveNet net(graph, bytes());
    return net.run(std::vector{Array(luma, 9), Array(chroma, 9), Array(last, 9)});
  };
  for (const auto& [mode, order] : {std::pair{0, 0}, {2, 0}, {1, 2}}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode << " order " << order);
    const Result expected = mode == 0 && order == 0 ? Result::kOk : Result::kUnsupported;
    const QenN_CropResizeParams params = cropOf({0, 0, 4, 4}, {4, 3}, mode, order);
    EXPECT_EQ(planarResult(writer::CropColorLayer<73>{{params}}, {1, 1, 4, 5}, Layout::kPlaneV),
              expected);
    EXPECT_EQ(planarResult(writer::CropColorLayer<83>{{params}}, {1, 1, 4, 5}, Layout::kPlaneU),
              expected);
    EXPECT_EQ(planarResult(writer::CropColorLayer<91>{{params}}, {1, 1, 4, 10}, Layout::kPlaneU),
              expected);
    // Planes that make no image are told first, as each batch item checks its selectors only
    // once it has its planes: a last chroma plane shorter than the first gives 2. The 4:2:2 kind
    // refuses a resize mode before it looks at its inputs.
    EXPECT_EQ(planarResult(writer::CropColorLayer<73>{{params}}, {1, 1, 4, 5}, Layout::kPlaneV,
                           {1, 1, 3, 5}),
              Result::kBadArgument);
    EXPECT_EQ(planarResult(writer::CropColorLayer<91>{{params}}, {1, 1, 4, 10}, Layout::kPlaneU,
                           {1, 1, 3, 10}),
              mode == 2 ? Result::kUnsupported : Result::kBadArgument);
  }
  // So do two NV21 planes of which the chroma has not half the luma's rows, cropped or turned.
  const auto twoPlaneResult = [](const auto& piece) {
    const Dims chroma{1, 1, 3, 10};
    writer::Graph graph;
    graph.output(graph.add(piece,
                           {graph.input({1, 1, 8, 10}, {kBytes, Layout::kPlaneY}),
                            graph.input(chroma, {kBytes, Layout::kPlaneVu})},
                           {kBytes}));
    LiveNet net(graph, bytes());
    return net.run(std::vector{Array({1, 1, 8, 10}, 9), Array(chroma, 9)});
  };
  for (const int order : {0, 2}) {
    EXPECT_EQ(twoPlaneResult(writer::CropColorLayer<89>{{cropOf({0, 0, 4, 4}, {4, 3}, 0, order)}}),
              Result::kBadArgument)
        << "order " << order;
    QenN_RotateParams turn = identityTurn(5, 4, {4, 3});
    turn.channelOrder = order;
    EXPECT_EQ(twoPlaneResult(ColorLayer<90>{turn}), Result::kBadArgument)
        << "turned, order " << order;
  }
}

// Planes as they are: a crop of its own size is copied, and a one-plane image stays one plane.
TEST(CropPlanes, CopyAndTurnTheInputsPlanes) {
  const int width = 13;
  const int height = 9;
  std::vector planes{randomPlane(height, width, 50), randomPlane(height, width, 51),
                     randomPlane(height, width, 52)};
  const cv::Rect crop{3, 2, 7, 5};
  // Weights that sum to one short of 11 x 2^16: the gray takes no rounding term, so it is 10.
  const uint8_t corner[] = {0, 10, 45};
  for (int c = 0; c < 3; ++c) planes[c].at<uint8_t>(crop.y, crop.x) = corner[c];
  writer::Graph graph;
  const writer::Value rgb = graph.input({2, 3, height, width}, {kBytes, Layout::kNchw});
  const writer::Value gray = graph.input({2, 1, height, width}, {kBytes, Layout::kNchw});
  const QenN_CropResizePlanesParams copy{crop.x, crop.y,     crop.height, crop.width,
                                         0,      crop.width, crop.height};
  graph.output(graph.add(writer::CropPlanesLayer<74>{{copy}}, rgb, {kBytes}));
  graph.output(graph.add(writer::CropPlanesLayer<74>{{copy}}, gray, {kBytes}));
  QenN_CropResizePlanesParams nearest = copy;
  nearest.resizeMode = 1;
  graph.output(graph.add(writer::CropPlanesLayer<74>{{nearest}}, gray, {kBytes}));
  // Turned by nothing around (sourceX, sourceY) at the output's origin: the same rectangle.
  const QenN_RotateParams still = identityTurn(crop.x, crop.y, crop.size());
  graph.output(graph.add(ColorLayer<85>{still}, rgb, {kBytes}));
  graph.output(graph.add(ColorLayer<85>{still}, gray, {kBytes}));
  graph.output(graph.add(ColorLayer<99>{still}, rgb, {kBytes}));
  graph.output(graph.add(ColorLayer<98>{still}, rgb, {kBytes}));
  QenN_RotateParams reversed = still;
  reversed.channelOrder = 1;  // planes B, G, R
  graph.output(graph.add(ColorLayer<98>{reversed}, rgb, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf(planes, 2), arrayOf({planes[0]}, 2)}), Result::kOk);
  const auto& out = net.outputs();
  for (const int n : {0, 1}) {
    for (int y = 0; y < crop.height; ++y) {
      for (int x = 0; x < crop.width; ++x) {
        const auto source = [&](int c) { return planes[c].at<uint8_t>(crop.y + y, crop.x + x); };
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(out[0].at(n, c, y, x), source(c));
          ASSERT_EQ(out[3].at(n, c, y, x), source(c));
        }
        for (const int i : {1, 2, 4, 5}) ASSERT_EQ(out[i].at(n, 0, y, x), source(0)) << i;
        const uint32_t grayValue = (19595 * source(0) + 38470 * source(1) + 7471 * source(2)) >> 16;
        ASSERT_EQ(out[6].at(n, 0, y, x), grayValue);
        ASSERT_EQ(out[7].at(n, 0, y, x),
                  (19595 * source(2) + 38470 * source(1) + 7471 * source(0)) >> 16);
      }
    }
  }
  EXPECT_EQ(out[1].dims.c, 1);
}

// Halving a crop puts every sample midway between four source pixels: weights of 2^21 in Q22,
// each blend a + ((b - a) x 2^21 >> 22), shifted arithmetically, so that it floors, and not
// rounded.
TEST(CropPlanes, BilinearHalvingFloorsEachBlend) {
  const int width = 13;
  const int height = 9;
  const std::vector planes{randomPlane(height, width, 53), randomPlane(height, width, 54),
                           randomPlane(height, width, 55)};
  const cv::Rect crop{1, 2, 8, 6};
  writer::Graph graph;
  const writer::Value rgb = graph.input({1, 3, height, width}, {kBytes, Layout::kNchw});
  const QenN_CropResizePlanesParams half{crop.x, crop.y,         crop.height,    crop.width,
                                         0,      crop.width / 2, crop.height / 2};
  graph.output(graph.add(writer::CropPlanesLayer<74>{{half}}, rgb, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf(planes, 1)}), Result::kOk);
  const auto blend = [](int a, int b) { return a + (((b - a) * (1 << 21)) >> 22); };
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < crop.height / 2; ++y) {
      for (int x = 0; x < crop.width / 2; ++x) {
        const auto at = [&](int dx, int dy) {
          return int{planes[c].at<uint8_t>(crop.y + 2 * y + dy, crop.x + 2 * x + dx)};
        };
        const int expected = blend(blend(at(0, 0), at(1, 0)), blend(at(0, 1), at(1, 1)));
        ASSERT_EQ(net.outputs()[0].at(0, c, y, x), expected) << c << ": " << x << ", " << y;
      }
    }
  }
}

// The last source row and column are never sampled by a turn: they come out black.
TEST(CropPlanes, TurnsLeaveTheLastRowAndColumnBlack) {
  const cv::Size size{6, 4};
  writer::Graph graph;
  const writer::Value words = graph.input({1, 1, 4, 6}, {QenN_DataType::kUint16, Layout::kNchw});
  graph.output(
      graph.add(ColorLayer<85>{identityTurn(0, 0, size)}, words, {QenN_DataType::kUint16}));
  Backend backend = bytes();
  backend.target.dataType = QenN_DataType::kUint16;
  LiveNet net(graph, backend);
  ASSERT_EQ(net.run(std::vector{Array({1, 1, 4, 6}, 65535)}), Result::kOk);
  const Array& out = net.outputs()[0];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(out.at(0, 0, y, x), x == 5 || y == 3 ? 0 : 65535) << x << ", " << y;
    }
  }
  // Turned from a source point left of and above the image: what falls outside it is black,
  // and nothing before its first row or column is read.
  writer::Graph shifted;
  shifted.output(shifted.add(ColorLayer<85>{identityTurn(-2, -1, size)},
                             shifted.input({1, 1, 4, 6}, {QenN_DataType::kUint16, Layout::kNchw}),
                             {QenN_DataType::kUint16}));
  LiveNet outside(shifted, backend);
  ASSERT_EQ(outside.run(std::vector{Array({1, 1, 4, 6}, 65535)}), Result::kOk);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(outside.outputs()[0].at(0, 0, y, x), x < 2 || y < 1 ? 0 : 65535) << x << ", " << y;
    }
  }
}

// A turn of 0 degrees that copies the rectangle from (-1, -1) to one past the image: the column
// and row before it and its own last column and row come out black, the rest exactly converted.
TEST(CropRotate, EdgesAndOutsideComeOutBlack) {
  const int width = 8;
  const int height = 6;
  const cv::Mat y = smoothPlane(height, width, 80);
  const cv::Mat u = smoothPlane(height / 2, width / 2, 81);
  const cv::Mat v = smoothPlane(height / 2, width / 2, 82);
  writer::Graph graph;
  const writer::Value luma = graph.input({2, 1, height, width}, {kBytes, Layout::kPlaneY});
  const Dims quarter{2, 1, height / 2, width / 2};
  const writer::Value uPlane = graph.input(quarter, {kBytes, Layout::kPlaneU});
  const writer::Value vPlane = graph.input(quarter, {kBytes, Layout::kPlaneV});
  const cv::Size size{width + 2, height + 2};
  graph.output(
      graph.add(ColorLayer<101>{identityTurn(-1, -1, size)}, {luma, uPlane, vPlane}, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({y}, 2), arrayOf({u}, 2), arrayOf({v}, 2)}), Result::kOk);
  const auto expected =
      modelCropRgb(y, spread(u, height, width, 1), spread(v, height, width, 1), {width, height});
  for (const int batch : {0, 1}) {
    for (int row = 0; row < size.height; ++row) {
      for (int x = 0; x < size.width; ++x) {
        const bool lit = x >= 1 && row >= 1 && x < width && row < height;
        for (int ch = 0; ch < 3; ++ch) {
          const int want = lit ? expected[ch].at<uint8_t>(row - 1, x - 1) : 0;
          ASSERT_EQ(net.outputs()[0].at(batch, ch, row, x), want) << x << ", " << row;
        }
      }
    }
  }
}

// Whole degrees at the stored factor, which parts from pi / 180 in its eleventh digit: many turns
// make that visible in the steps. A zoom that is no number gives steps of 0 on every machine.
TEST(CropRotate, StepsFollowTheAngleInDegrees) {
  for (const int angle : {0, 30, -145, 1000090}) {
    QenN_RotateParams params = identityTurn(5, 4, {10, 8});
    params.angle = angle;
    params.cropWidth = 20;  // 2 source columns to an output column
    const color::RotationSteps steps = color::rotationSteps(params, 8, 10);
    const double theta = static_cast<float>(angle * 0.017453292516666667);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    EXPECT_NEAR(steps.columnX, c * 2 * 65536, 1.5) << angle;
    EXPECT_NEAR(steps.columnY, s * 2 * 65536, 1.5) << angle;
    EXPECT_NEAR(steps.rowX, s * 65536, 1.5) << angle;
    EXPECT_NEAR(steps.rowY, c * 65536, 1.5) << angle;
  }
  QenN_RotateParams params = identityTurn(5, 4, {10, 8});
  params.zoom = std::numeric_limits<float>::quiet_NaN();
  const color::RotationSteps steps = color::rotationSteps(params, 8, 10);
  for (const int32_t step :
       {steps.x0, steps.y0, steps.columnX, steps.columnY, steps.rowX, steps.rowY}) {
    EXPECT_EQ(step, 0);
  }
}

TEST(CropPlanes, PackedAndSemiPlanarToI444) {
  const int width = 10;
  const int height = 6;
  const cv::Mat y = randomPlane(height, width, 60);
  const cv::Mat u = randomPlane(height / 2, width / 2, 61);
  const cv::Mat v = randomPlane(height / 2, width / 2, 62);
  cv::Mat uyvy(height, 2 * width, CV_8U);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      uyvy.at<uint8_t>(row, 2 * x + 1) = y.at<uint8_t>(row, x);
      uyvy.at<uint8_t>(row, 2 * x) = (x % 2 == 0 ? u : v).at<uint8_t>(row / 2, x / 2);
    }
  }
  // Odd origin, reaching past the right and bottom edges: clamped.
  const QenN_CropResizePlanesParams params{3, 1, 8, 12, 1, 6, 4};
  writer::Graph graph;
  const writer::Value nv21 = graph.input({2, 2, height, width}, {kBytes, Layout::kNv21});
  const writer::Value packed = graph.input({2, 1, height, 2 * width}, {kBytes, Layout::kUyvy});
  graph.output(graph.add(writer::CropPlanesLayer<119>{{params}}, nv21, {kBytes}));
  graph.output(graph.add(writer::CropPlanesLayer<121>{{params}}, packed, {kBytes}));
  // A packed row one byte wider holds no further pixel: the last is still pixel width - 1.
  cv::Mat wider(height, 2 * width + 1, CV_8U, cv::Scalar(255));
  uyvy.copyTo(wider(cv::Rect(0, 0, 2 * width, height)));
  const writer::Value odd = graph.input({2, 1, height, 2 * width + 1}, {kBytes, Layout::kUyvy});
  graph.output(graph.add(writer::CropPlanesLayer<121>{{params}}, odd, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({y, stacked(y, interleave(u, v, width, true))}, 2),
                                arrayOf({uyvy}, 2), arrayOf({wider}, 2)}),
            Result::kOk);
  EXPECT_EQ(net.outputs()[2].values, net.outputs()[1].values);
  for (int row = 0; row < 4; ++row) {
    for (int x = 0; x < 6; ++x) {
      const int sx = std::min(3 + 2 * x, width - 1);
      const int sy = std::min(1 + 2 * row, height - 1);
      const double expected[] = {static_cast<double>(y.at<uint8_t>(sy, sx)),
                                 static_cast<double>(u.at<uint8_t>(sy / 2, sx / 2)),
                                 static_cast<double>(v.at<uint8_t>(sy / 2, sx / 2))};
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(net.outputs()[0].at(1, c, row, x), expected[c]) << c;
      }
      ASSERT_EQ(net.outputs()[1].at(1, 0, row, x), expected[0]);
    }
  }
  EXPECT_EQ(net.outputs()[0].values, net.outputs()[1].values);
}

// A semi-planar crop past the image is sampled clamped, with a warning for each batch item; one
// that reaches the right and bottom edges exactly is not warned of.
TEST(CropPlanes, Nv21ToI444WarnsOfCropsPastTheImage) {
  const Dims frame{2, 2, 8, 10};
  const struct {
    QenN_CropResizePlanesParams params;
    const char* values;  // of the warning's second line, or null for none
  } cases[] = {
      {{2, 4, 4, 8, 1, 4, 4}, nullptr},
      {{3, 4, 4, 8, 1, 4, 4}, "Crop[X,Y,H,W]: 3, 4, 4, 8 Out[H,W]: 4, 4\n"},
      {{2, 5, 4, 8, 1, 3, 2}, "Crop[X,Y,H,W]: 2, 5, 4, 8 Out[H,W]: 2, 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.cropX * 10 + c.params.cropY);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cropResult(writer::CropPlanesLayer<119>{{c.params}}, frame), Result::kOk);
    const std::string printed = testing::internal::GetCapturedStdout();
    const auto count = [&](const std::string& text) {
      size_t found = 0;
      for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
        ++found;
      return found;
    };
    EXPECT_EQ(count("[WARNING] The parameters of cropping is not correct in "
                    "Crop_NV21ToI444_Resize_Neon."),
              c.values == nullptr ? 0U : 2U)
        << printed;
    if (c.values != nullptr) {
      EXPECT_EQ(count(c.values), 2U) << printed;
    }
  }
}

// A float image: 2 for the YV12 crop-resize, 101 for the turns.
TEST(CropResize, FloatInputsAreRefusedByKind) {
  const Dims frame{1, 2, 8, 10};
  const auto run = [&](const auto& piece) {
    writer::Graph graph;
    graph.output(
        graph.add(piece, graph.input(frame, {QenN_DataType::kFloat32, Layout::kNchw}), {kBytes}));
    LiveNet net(graph, bytes());
    return net.run(std::vector{Array(frame, 9)});
  };
  QenN_RotateParams turn = identityTurn(0, 0, {4, 4});
  EXPECT_EQ(run(writer::CropColorLayer<73>{{cropOf({0, 0, 4, 4}, {4, 4}, 0, 0)}}),
            Result::kBadArgument);
  EXPECT_EQ(run(ColorLayer<88>{turn}), Result::kUnsupported);
  EXPECT_EQ(run(ColorLayer<101>{turn}), Result::kUnsupported);
  EXPECT_EQ(run(writer::CropColorLayer<91>{{cropOf({0, 0, 4, 4}, {4, 4}, 0, 0)}}),
            Result::kUnsupported);
  EXPECT_EQ(run(ColorLayer<92>{turn}), Result::kUnsupported);
  // Packed UYVY to planes refuses every type but bytes alike.
  EXPECT_EQ(run(writer::CropPlanesLayer<121>{{{0, 0, 4, 4, 1, 4, 4}}}), Result::kBadArgument);
}

TEST(CropPlanes, RefusedCases) {
  const Dims frame{1, 2, 8, 10};
  // Packed kinds answer 101 to a mode they lack: the planes only take nearest sampling, RGB a
  // resize mode or channel order outside 0 and 1.
  const auto packedResult = [](const auto& piece, Layout layout) {
    const Dims packed{1, 1, 8, 20};
    writer::Graph graph;
    graph.output(graph.add(piece, graph.input(packed, {kBytes, layout}), {kBytes}));
    LiveNet net(graph, bytes());
    return net.run(std::vector{Array(packed, 9)});
  };
  EXPECT_EQ(packedResult(writer::CropPlanesLayer<121>{{{0, 0, 4, 4, 0, 4, 4}}}, Layout::kUyvy),
            Result::kUnsupported);
  for (const auto& [mode, order] : {std::pair{2, 0}, {0, 2}}) {
    EXPECT_EQ(packedResult(writer::CropColorLayer<93>{{cropOf({0, 0, 4, 4}, {4, 3}, mode, order)}},
                           Layout::kYuyv),
              Result::kUnsupported)
        << mode << " " << order;
  }
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<119>{{{0, 0, 4, 4, 0, 4, 4}}}, frame),
            Result::kBadArgument);  // bilinear is not offered
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<119>{{{-1, 0, 4, 4, 1, 4, 4}}}, frame),
            Result::kBadArgument);
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<119>{{{0, 0, 4, -3, 1, 4, 4}}}, frame),
            Result::kBadArgument);
  {  // one tensor in neither chroma order
    writer::Graph graph;
    graph.output(graph.add(writer::CropPlanesLayer<119>{{{0, 0, 4, 4, 1, 4, 4}}},
                           graph.input(frame, {kBytes, Layout::kNchw}), {kBytes}));
    LiveNet net(graph, bytes());
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.run(std::vector{Array(frame, 9)}), Result::kUnsupported);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[ERROR] Unsupported Channel Order in "
                           "mf_QenN_Crop_NV21ToI444_Resize_Neon_Quant_Inferface."),
              std::string::npos)
        << printed;
  }
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<74>{{{0, 0, -2, 4, 1, 4, 4}}}, frame),
            Result::kBadArgument);
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<74>{{{1, 0, 10, 8, 0, 4, 4}}}, frame),
            Result::kBadArgument);
  // Reaching the right and bottom edges exactly; one column, or one row, past the image.
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<74>{{{2, 1, 7, 8, 0, 4, 4}}}, frame), Result::kOk);
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<74>{{{1, 0, 8, 10, 0, 4, 4}}}, frame),
            Result::kBadArgument);
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<74>{{{0, 1, 8, 10, 0, 4, 4}}}, frame),
            Result::kBadArgument);
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<74>{{{0, 0, 4, 4, 2, 4, 4}}}, frame),
            Result::kUnsupported);  // the first mode past the two
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<74>{{{0, 0, 4, 4, 3, 4, 4}}}, frame),
            Result::kUnsupported);
  EXPECT_EQ(cropResult(writer::CropPlanesLayer<74>{{{0, 0, 4, 4, -1, 4, 4}}}, frame),
            Result::kUnsupported);
  writer::Graph graph;
  QenN_RotateParams turn = identityTurn(0, 0, {4, 4});
  turn.channelOrder = 2;
  graph.output(graph.add(ColorLayer<98>{turn}, graph.input({1, 3, 4, 4}, {kBytes}), {kBytes}));
  LiveNet net(graph, bytes());
  EXPECT_EQ(net.run(std::vector{Array({1, 3, 4, 4}, 1)}), Result::kUnsupported);
  for (const int planes : {1, 2}) {  // gray needs the three planes of an RGB image
    writer::Graph fewer;
    fewer.output(fewer.add(ColorLayer<98>{identityTurn(0, 0, {4, 4})},
                           fewer.input({1, planes, 4, 4}, {kBytes}), {kBytes}));
    EXPECT_EQ(LiveNet(fewer, bytes()).run(std::vector{Array({1, planes, 4, 4}, 1)}),
              Result::kBadArgument)
        << planes;
  }
}

// A turn of two-plane frames that cannot go on names its chroma order: 17 with U first, 16 with
// V first.
TEST(CropRotate, ABadChannelOrderNamesTheChromaLayout) {
  QenN_RotateParams params = identityTurn(0, 0, {4, 4});
  params.channelOrder = 2;
  for (const auto& [chroma, code] :
       {std::pair{Layout::kPlaneUv, 17}, std::pair{Layout::kPlaneVu, 16}}) {
    writer::Graph graph;
    const writer::Value luma = graph.input({1, 1, 4, 4}, {kBytes, Layout::kPlaneY});
    const writer::Value pairs = graph.input({1, 1, 2, 4}, {kBytes, chroma});
    graph.output(graph.add(ColorLayer<90>{params}, {luma, pairs}, {kBytes}));
    LiveNet net(graph, bytes());
    testing::internal::CaptureStdout();
    const Result result = net.run(std::vector{Array({1, 1, 4, 4}, 1), Array({1, 1, 2, 4}, 1)});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, Result::kUnsupported);
    EXPECT_NE(printed.find("Unsupperted DataLayout(" + std::to_string(code) + ")"),
              std::string::npos)
        << printed;
  }
}

// A frame of no image, as a stored input may describe it, has no batch to turn or crop: the
// forward answers 0 before it looks at the channel order, and writes nothing.
TEST(CropRotate, AFrameOfNoImageTurnsNothing) {
  QenN_RotateParams turn = identityTurn(0, 0, {4, 4});
  turn.channelOrder = 2;
  const auto noImage = [](const auto& piece) {
    writer::Graph graph;
    const writer::Value luma = graph.input({1, 1, 4, 4}, {kBytes, Layout::kPlaneY});
    const writer::Value pairs = graph.input({1, 1, 2, 4}, {kBytes, Layout::kPlaneVu});
    graph.output(graph.add(piece, {luma, pairs}, {kBytes}));
    writer::Model model = write(graph, bytes().target);
    QenN_Net& stored = storedNet(model);
    for (const Ref<QenN_Layer> layer : stored.items(stored.layers.inputs)) {
      stored[layer.as<QenN_InputLayer>()].caller.dims.n = 0;
    }
    LiveNet net(model);
    ASSERT_EQ(net.created(), Result::kOk);
    std::vector<uint8_t> frame(16, 1);
    std::vector<uint8_t> chroma(8, 1);
    Kivo_Net_SetInputData(net.handle(), 0, frame.data());
    Kivo_Net_SetInputData(net.handle(), 1, chroma.data());
    std::vector<uint8_t> out(3 * 16, 0xEE);
    Kivo_Net_SetOutputData(net.handle(), 0, out.data());
    EXPECT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kOk);
    EXPECT_EQ(out, std::vector<uint8_t>(3 * 16, 0xEE));
  };
  noImage(ColorLayer<90>{turn});
  noImage(writer::CropColorLayer<89>{{cropOf({0, 0, 4, 4}, {4, 4}, 0, 2)}});
}

// Every YUV form of the turn reads the same samples: NV21 in one tensor, YV12 and I420 planes.
// 4:2:2 planes and packed rows hold the same chroma on every row.
TEST(CropRotate, EveryFormTurnsTheSameImage) {
  const int width = 18;
  const int height = 12;
  const cv::Mat y = smoothPlane(height, width, 70);
  const cv::Mat u = smoothPlane(height / 2, width / 2, 71);
  const cv::Mat v = smoothPlane(height / 2, width / 2, 72);
  cv::Mat u422(height, width / 2, CV_8U);
  cv::Mat v422(height, width / 2, CV_8U);
  for (int row = 0; row < height; ++row) {
    u.row(row / 2).copyTo(u422.row(row));
    v.row(row / 2).copyTo(v422.row(row));
  }
  const auto paired = [&](const cv::Mat& chroma) {
    cv::Mat rows(height / 2, width, CV_8U, cv::Scalar(0));
    for (int r = 0; r < height; ++r) {
      for (int i = 0; i < width / 2; ++i) {
        rows.at<uint8_t>(r / 2, (r % 2) * (width / 2) + i) = chroma.at<uint8_t>(r, i);
      }
    }
    return rows;
  };
  cv::Mat packed(height, 2 * width, CV_8U);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      packed.at<uint8_t>(row, 2 * x) = y.at<uint8_t>(row, x);
      packed.at<uint8_t>(row, 2 * x + 1) = (x % 2 == 0 ? u : v).at<uint8_t>(row / 2, x / 2);
    }
  }
  QenN_RotateParams params;
  params.cropHeight = 10;
  params.cropWidth = 14;
  params.angle = 30;
  params.sourceX = 9;
  params.sourceY = 6;
  params.centreX = 7;
  params.centreY = 5;
  params.zoom = 1.0F;
  params.outHeight = 11;
  params.outWidth = 15;
  writer::Graph graph;
  const writer::Value nv21 = graph.input({2, 2, height, width}, {kBytes, Layout::kNv21});
  const writer::Value luma = graph.input({2, 1, height, width}, {kBytes, Layout::kPlaneY});
  const Dims quarter{2, 1, height / 2, width / 2};
  const writer::Value uPlane = graph.input(quarter, {kBytes, Layout::kPlaneU});
  const writer::Value vPlane = graph.input(quarter, {kBytes, Layout::kPlaneV});
  const Dims half{2, 1, height / 2, width};
  const writer::Value u2 = graph.input(half, {kBytes, Layout::kPlaneU});
  const writer::Value v2 = graph.input(half, {kBytes, Layout::kPlaneV});
  const writer::Value yuyv = graph.input({2, 1, height, 2 * width}, {kBytes, Layout::kYuyv});
  graph.output(graph.add(ColorLayer<101>{params}, {luma, uPlane, vPlane}, {kBytes}));
  graph.output(graph.add(ColorLayer<90>{params}, nv21, {kBytes}));
  graph.output(graph.add(ColorLayer<88>{params}, {luma, vPlane, uPlane}, {kBytes}));
  graph.output(graph.add(ColorLayer<92>{params}, {luma, u2, v2}, {kBytes}));
  graph.output(graph.add(ColorLayer<94>{params}, yuyv, {kBytes}));
  graph.output(graph.add(ColorLayer<99>{params}, luma, {kBytes}));
  graph.output(graph.add(ColorLayer<100>{params}, yuyv, {kBytes}));
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{arrayOf({y, stacked(y, interleave(u, v, width, true))}, 2),
                                arrayOf({y}, 2), arrayOf({u}, 2), arrayOf({v}, 2),
                                arrayOf({paired(u422)}, 2), arrayOf({paired(v422)}, 2),
                                arrayOf({packed}, 2)}),
            Result::kOk);
  const auto& out = net.outputs();
  // A 4:2:2 row holding its pair's 4:2:0 chroma blends to the same values.
  for (const int i : {1, 2, 3, 4}) EXPECT_EQ(out[i].values, out[0].values) << i;
  EXPECT_EQ(out[5].values, out[6].values);
}

}  // namespace
}  // namespace zephyl::nn::test
