// Camera-image conversions: shape rules of the layer table, and YUV <-> RGB against OpenCV's
// full-range YCrCb conversion with the chroma spread by nearest neighbour.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "netwriter/ops/color.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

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
  // Planar 4:2:0: the plane order is that of the class.
  EXPECT_EQ(shapeOf<73>({{plane, y}, {quarter, u}, {quarter, v}}, out), Result::kBadArgument);
  ASSERT_EQ(shapeOf<73>({{plane, y}, {quarter, v}, {quarter, u}}, out), Result::kOk);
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
}

TEST(ColorLayers, CropWithinInputIsSigned) {
  writer::Graph graph;
  const writer::Value input = graph.input({1, 1, 720, 640}, {kBytes, Layout::kNv21});
  BareLayer<ColorLayerOf<118>> layer{[](auto& l) { l.words[2] = 1000, l.words[3] = -4; }};
  EXPECT_EQ(graph.add(layer, input).dims, (Dims{1, 3, 720, -4}));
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
      full.at<uint8_t>(y, x) =
          chroma.at<uint8_t>(std::min(y >> rowShift, chroma.rows - 1), std::min(x / 2, chroma.cols - 1));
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
  const auto expected =
      expectedRgb(y, spread(u, height, width, 1), spread(v, height, width, 1));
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

}  // namespace
}  // namespace zephyl::nn::test
