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

TEST(PlainColorConversion, Nv21FloatOutputIsNotClamped) {
  const int width = 6;
  const int height = 4;
  const cv::Mat y = randomPlane(height, width, 6);
  const cv::Mat u = randomPlane(height / 2, width / 2, 7);
  const cv::Mat v = randomPlane(height / 2, width / 2, 8);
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
  LiveNet net(graph, bytes());
  const std::vector inputs{arrayOf({packed}, 2), arrayOf({y}, 2), arrayOf({paired(u)}, 2),
                           arrayOf({paired(v)}, 2)};
  ASSERT_EQ(net.run(inputs), Result::kOk);
  for (const int batch : {0, 1}) {
    expectPlanesNear(net.outputs()[0], batch, expected, 0, 1);
    expectPlanesNear(net.outputs()[1], batch, expected, 1, 1);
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

template <int Code>
Result runOnce(const Dims& dims, Layout layout, QenN_DataType in, QenN_DataType out,
               int32_t order, Array* output = nullptr) {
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
      {Result::kBadArgument, runOnce<76>({1, 1, 4, 6}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<71>({1, 2, 4, 6}, Layout::kNv21, kBytes, kBytes, 0)},
      {Result::kBadArgument, runOnce<79>({1, 3, 4, 7}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kBadArgument, runOnce<77>({1, 3, 4, 7}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<42>({1, 3, 5, 6}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<42>({1, 3, 4, 7}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<81>({1, 3, 4, 7}, Layout::kNchw, kBytes, kBytes, 0)},
      {Result::kUnsupported, runOnce<75>(rgb, Layout::kNchw, kBytes, kBytes, 2)},
      {Result::kUnsupported, runOnce<79>(rgb, Layout::kNchw, f32, kBytes, 0)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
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

}  // namespace
}  // namespace zephyl::nn::test
