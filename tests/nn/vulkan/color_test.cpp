// Camera-frame conversions on Vulkan against the CPU's bytes: NV21 and NV12, planar 4:2:0, both
// ways, in both memory modes and precisions, under the validation layer.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "netwriter/ops/color.h"
#include "nn/ops/color/yuv_rules.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {
namespace {

using writer::ColorLayer;
constexpr QenN_DataType kBytes = QenN_DataType::kUint8;

class VulkanColor : public testing::TestWithParam<Backend> {};
INSTANTIATE_ON_BACKENDS(VulkanColor, onVulkan());

cv::Mat randomPlane(int rows, int columns, int seed) {
  cv::Mat plane(rows, columns, CV_8U);
  cv::randu(plane, seed, 256);
  return plane;
}

Array arrayOf(const std::vector<cv::Mat>& planes) {
  const cv::Mat& first = planes.front();
  Array array({1, static_cast<int>(planes.size()), first.rows, first.cols});
  for (int c = 0; c < static_cast<int>(planes.size()); ++c) {
    for (int y = 0; y < first.rows; ++y) {
      for (int x = 0; x < first.cols; ++x) array.at(0, c, y, x) = planes[c].at<uint8_t>(y, x);
    }
  }
  return array;
}

// Pairs of chroma, `vFirst` or not, in rows of the luma's width.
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

// `top`, then `below` if there is one, at the left of a plane of `rows` x `columns`, zeros
// elsewhere.
cv::Mat stack(int rows, int columns, const cv::Mat& top, const cv::Mat& below = {}) {
  cv::Mat plane(rows, columns, CV_8U, cv::Scalar(0));
  top.copyTo(plane(cv::Rect(0, 0, top.cols, top.rows)));
  if (!below.empty()) below.copyTo(plane(cv::Rect(0, top.rows, below.cols, below.rows)));
  return plane;
}

Backend cpuBytes() {
  Backend backend = cpuFloat();
  backend.target.dataType = kBytes;
  return backend;
}

// The Vulkan Input and Output move planar buffers: the frames' buffers here hold the bytes of the
// device form itself, so the callers of frame tensors are described as planar.
LiveNet vulkanNet(const writer::Graph& graph, const Backend& backend) {
  return LiveNet(writeWithPlanarCallers(graph, backend));
}

Result resultOn(const writer::Graph& graph, const Backend& backend) {
  LiveNet net = vulkanNet(graph, backend);
  QENN_TRY(net.created());
  // Codes as a byte tensor holds them: the magnitudes of values spread around 0.
  std::vector<Array> inputs = randomInputs(graph, 3, 255.0F);
  for (Array& input : inputs) {
    for (double& value : input.values) value = std::abs(value);
  }
  return net.run(inputs);
}

void expectNear(const Array& actual, const Array& expected, double tolerance) {
  ASSERT_EQ(actual.dims, expected.dims);
  for (size_t i = 0; i < expected.values.size(); ++i) {
    ASSERT_NEAR(actual.values[i], expected.values[i], tolerance) << "at " << i;
  }
}

// Float results of the float rule: one rounding of each step as on the CPU; half keeps a quarter
// at values of 256 to 512. Bytes are exact.
double toleranceOf(QenN_DataType type) {
  if (type == kBytes) return 0.0;
  return type == QenN_DataType::kFloat16 ? 0.25 : 1e-3;
}

// Every form of a frame: NV21 and NV12 in two channels, and NV21 in one, whose rows count luma and
// chroma; odd sides take the last pair and row inside the frame. 8-bit and float outputs.
TEST_P(VulkanColor, Nv21ToRgbGivesTheCpusValues) {
  const Backend& backend = GetParam();
  const int width = 9;
  for (const int height : {6, 7}) {
    SCOPED_TRACE(::testing::Message() << "height " << height);
    const cv::Mat y = randomPlane(height, width, 1);
    const cv::Mat u = randomPlane(height / 2, width / 2, 2);
    const cv::Mat v = randomPlane(height / 2, width / 2, 3);
    const cv::Mat vu = interleave(u, v, width, true);
    const cv::Mat uv = interleave(u, v, width, false);
    const std::vector inputs{arrayOf({y, stack(height, width, vu)}),
                             arrayOf({y, stack(height, width, uv)})};
    for (const QenN_DataType type : {kBytes, backend.target.dataType}) {
      SCOPED_TRACE(::testing::Message() << "output type " << toInt(type));
      const QenN_DataType cpuType = type == kBytes ? kBytes : QenN_DataType::kFloat32;
      const auto graphFor = [&](QenN_DataType output, bool oneChannel) {
        writer::Graph graph;
        const Dims frame{1, 2, height, width};
        graph.output(
            graph.add(ColorLayer<38>{}, graph.input(frame, {kBytes, Layout::kNv21}), {output}));
        graph.output(
            graph.add(ColorLayer<38>{{1}}, graph.input(frame, {kBytes, Layout::kNv12}), {output}));
        if (oneChannel) {
          const Dims rows{1, 1, height + height / 2, width};
          graph.output(
              graph.add(ColorLayer<38>{}, graph.input(rows, {kBytes, Layout::kNv21}), {output}));
        }
        return graph;
      };
      LiveNet cpu(graphFor(cpuType, false), cpuBytes());
      ASSERT_EQ(cpu.run(inputs), Result::kOk);
      LiveNet gpu = vulkanNet(graphFor(type, height % 2 == 0), backend);
      std::vector<Array> gpuInputs = inputs;
      if (height % 2 == 0) gpuInputs.push_back(arrayOf({stack(height + height / 2, width, y, vu)}));
      ASSERT_EQ(gpu.run(gpuInputs), Result::kOk);
      for (size_t i = 0; i < gpu.outputs().size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "output " << i);
        expectNear(gpu.outputs()[i], cpu.outputs()[i % 2], toleranceOf(type));
      }
      EXPECT_EQ(vulkanValidationLog(), "");
    }
  }
}

// A one-channel frame of an odd number of luma rows still holds a chroma row for its last one:
// 8 rows, 5 of luma and 3 of chroma, give the first five rows that the frame of 6 luma rows and
// the same chroma gives.
TEST_P(VulkanColor, OneChannelFramesOfOddLumaRowsReadTheirLastChromaRow) {
  const Backend& backend = GetParam();
  const int width = 8;
  const cv::Mat y = randomPlane(6, width, 4);
  const cv::Mat vu =
      interleave(randomPlane(3, width / 2, 5), randomPlane(3, width / 2, 6), width, true);
  const auto planes = [&](int lumaRows) {
    writer::Graph graph;
    const Dims rows{1, 1, lumaRows + vu.rows, width};
    graph.output(graph.add(ColorLayer<38>{}, graph.input(rows, {kBytes, Layout::kNv21}), {kBytes}));
    LiveNet net = vulkanNet(graph, backend);
    const std::vector inputs{
        arrayOf({stack(rows.h, width, y(cv::Rect(0, 0, width, lumaRows)), vu)})};
    EXPECT_EQ(net.run(inputs), Result::kOk);
    return net.outputs().empty() ? Array({1, 3, 0, width}) : net.outputs()[0];
  };
  const Array odd = planes(5);
  const Array even = planes(6);
  ASSERT_EQ(odd.dims, (Dims{1, 3, 5, width}));
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < 5; ++row) {
      for (int x = 0; x < width; ++x) {
        EXPECT_EQ(odd.at(0, c, row, x), even.at(0, c, row, x))
            << "plane " << c << " at " << row << ", " << x;
      }
    }
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// U's rows of W / 2 samples and then V's, packed from the start of a plane of `rows` x `columns`,
// V a quarter of the plane on: the second channel of an I420 frame as the Input leaves it.
cv::Mat packed(int rows, int columns, const cv::Mat& u, const cv::Mat& v) {
  cv::Mat plane(rows, columns, CV_8U, cv::Scalar(0));
  const auto put = [&](const cv::Mat& samples, int start) {
    for (int r = 0; r < samples.rows; ++r) {
      for (int k = 0; k < samples.cols; ++k) {
        const int i = start + r * samples.cols + k;
        plane.at<uint8_t>(i / columns, i % columns) = samples.at<uint8_t>(r, k);
      }
    }
  };
  put(u, 0);
  put(v, rows * columns / 4);
  return plane;
}

// The one-tensor I420 frame holds U and then V packed at half the luma's width in its second
// channel; the CPU's three planes of the same image give the same bytes.
TEST_P(VulkanColor, I420ToRgbGivesTheCpusBytes) {
  const Backend& backend = GetParam();
  const int width = 9;
  for (const int height : {6, 7}) {
    SCOPED_TRACE(::testing::Message() << "height " << height);
    const cv::Mat y = randomPlane(height, width, 4);
    const cv::Mat u = randomPlane(height / 2, width / 2, 5);
    const cv::Mat v = randomPlane(height / 2, width / 2, 6);
    for (const int order : {0, 1}) {
      writer::Graph cpuGraph;
      const writer::Value luma = cpuGraph.input({1, 1, height, width}, {kBytes, Layout::kPlaneY});
      const Dims chroma{1, 1, u.rows, u.cols};
      const writer::Value uPlane = cpuGraph.input(chroma, {kBytes, Layout::kPlaneU});
      const writer::Value vPlane = cpuGraph.input(chroma, {kBytes, Layout::kPlaneV});
      cpuGraph.output(cpuGraph.add(ColorLayer<76>{{order}}, {luma, uPlane, vPlane}, {kBytes}));
      LiveNet cpu(cpuGraph, cpuBytes());
      ASSERT_EQ(cpu.run(std::vector{arrayOf({y}), arrayOf({u}), arrayOf({v})}), Result::kOk);
      for (const QenN_DataType type : {kBytes, backend.target.dataType}) {
        writer::Graph graph;
        const writer::Value frame = graph.input({1, 2, height, width}, {kBytes, Layout::kI420});
        graph.output(graph.add(ColorLayer<76>{{order}}, frame, {type}));
        LiveNet gpu = vulkanNet(graph, backend);
        ASSERT_EQ(gpu.run(std::vector{arrayOf({y, packed(height, width, u, v)})}), Result::kOk);
        expectNear(gpu.outputs()[0], cpu.outputs()[0], 0.0);
        EXPECT_EQ(vulkanValidationLog(), "");
      }
    }
  }
}

// A caller's NV21, NV12 or I420 buffer through the Input, the conversion and the Output gives the
// planes that the CPU's net gives from the same buffer: the Input's frame on the device is the one
// that the conversions read. Odd sides, both chroma orders and both channel orders.
TEST_P(VulkanColor, CallersFramesGiveTheCpusPlanes) {
  const Backend& backend = GetParam();
  struct Case {
    const char* what;
    int code;
    Layout frame;
    int order;
  };
  const Case cases[] = {{"NV21", 38, Layout::kNv21, 0},
                        {"NV12", 38, Layout::kNv12, 1},
                        {"I420", 76, Layout::kI420, 0},
                        {"I420 to B, G, R", 76, Layout::kI420, 1}};
  for (const Dims& dims : {Dims{1, 2, 6, 10}, Dims{1, 2, 5, 9}}) {
    const std::vector inputs{
        arrayOf({randomPlane(dims.h, dims.w, 21), randomPlane(dims.h, dims.w, 22)})};
    for (const Case& c : cases) {
      for (const QenN_DataType type : {kBytes, backend.target.dataType}) {
        SCOPED_TRACE(::testing::Message() << c.what << ", " << dims.h << " x " << dims.w
                                          << ", output type " << toInt(type));
        const auto graphFor = [&](QenN_DataType output) {
          writer::Graph graph;
          const writer::Value frame = graph.input(dims, {kBytes, c.frame});
          graph.output(c.code == 38 ? graph.add(ColorLayer<38>{{c.order}}, frame, {output})
                                    : graph.add(ColorLayer<76>{{c.order}}, frame, {output}));
          return graph;
        };
        // The CPU converts I420 to bytes only; the device's other types hold the same values.
        const bool cpuBytesOnly = type == kBytes || c.code == 76;
        LiveNet cpu(graphFor(cpuBytesOnly ? kBytes : QenN_DataType::kFloat32), cpuBytes());
        ASSERT_EQ(cpu.run(inputs), Result::kOk);
        LiveNet gpu(graphFor(type), backend);
        ASSERT_EQ(gpu.run(inputs), Result::kOk);
        expectNear(gpu.outputs()[0], cpu.outputs()[0], toleranceOf(type));
        EXPECT_EQ(vulkanValidationLog(), "");
      }
    }
  }
}

// 8-bit planes give the CPU's bytes; the chroma of each block is its odd pixel's, V first in NV21
// and U first in NV12 (the CPU always writes V first).
TEST_P(VulkanColor, RgbToNv21GivesTheCpusBytes) {
  const Backend& backend = GetParam();
  const int width = 10;
  const int height = 6;
  const std::array<cv::Mat, 3> rgb{randomPlane(height, width, 7), randomPlane(height, width, 8),
                                   randomPlane(height, width, 9)};
  const Dims dims{1, 3, height, width};
  const std::vector inputs{arrayOf({rgb[0], rgb[1], rgb[2]}), arrayOf({rgb[2], rgb[1], rgb[0]})};
  for (const QenN_DataType type : {kBytes, backend.target.dataType}) {
    SCOPED_TRACE(::testing::Message() << "type " << toInt(type));
    const QenN_DataType cpuIn = type == kBytes ? kBytes : QenN_DataType::kFloat32;
    writer::Graph cpuGraph;
    cpuGraph.output(cpuGraph.add(ColorLayer<42>{}, cpuGraph.input(dims, {cpuIn}), {kBytes}));
    cpuGraph.input(dims, {cpuIn});
    LiveNet cpu(cpuGraph, cpuBytes());
    ASSERT_EQ(cpu.run(inputs), Result::kOk);
    const Array& expected = cpu.outputs()[0];
    writer::Graph graph;
    graph.output(graph.add(ColorLayer<42>{}, graph.input(dims, {type}), {type, Layout::kNv21}));
    graph.output(graph.add(ColorLayer<42>{{1}}, graph.input(dims, {type}), {type, Layout::kNv12}));
    LiveNet gpu = vulkanNet(graph, backend);
    ASSERT_EQ(gpu.run(inputs), Result::kOk);
    for (const int i : {0, 1}) {
      const Array& actual = gpu.outputs()[i];
      ASSERT_EQ(actual.dims, expected.dims);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          ASSERT_EQ(actual.at(0, 0, y, x), expected.at(0, 0, y, x)) << x << ", " << y;
          const int from = i == 0 ? x : x ^ 1;  // NV12 swaps each pair
          const double chroma = y < height / 2 ? expected.at(0, 1, y, from) : 0.0;
          ASSERT_EQ(actual.at(0, 1, y, x), chroma) << "chroma of " << i << " at " << x << ", " << y;
        }
      }
    }
    EXPECT_EQ(vulkanValidationLog(), "");
  }
  // Through the Output into a caller's NV21 buffer, as the CPU's net puts it there.
  writer::Graph toCaller;
  toCaller.output(
      toCaller.add(ColorLayer<42>{}, toCaller.input(dims, {kBytes}), {kBytes, Layout::kNv21}));
  LiveNet cpu(toCaller, cpuBytes());
  LiveNet gpu(toCaller, backend);
  ASSERT_EQ(cpu.run(std::span(inputs).first(1)), Result::kOk);
  ASSERT_EQ(gpu.run(std::span(inputs).first(1)), Result::kOk);
  EXPECT_EQ(gpu.outputs()[0].values, cpu.outputs()[0].values);
  EXPECT_EQ(vulkanValidationLog(), "");
}

// The CPU has no float I420: the float rule of the NV21 path, on the same odd pixels, is the model.
TEST_P(VulkanColor, RgbToI420FollowsTheFloatRule) {
  const Backend& backend = GetParam();
  const int width = 10;
  const int height = 6;
  const std::array<cv::Mat, 3> rgb{randomPlane(height, width, 10), randomPlane(height, width, 11),
                                   randomPlane(height, width, 12)};
  const QenN_DataType type = backend.target.dataType;
  for (const int order : {0, 1}) {
    writer::Graph graph;
    graph.output(graph.add(ColorLayer<77>{{order}}, graph.input({1, 3, height, width}, {type}),
                           {type, Layout::kI420}));
    LiveNet gpu = vulkanNet(graph, backend);
    const std::vector inputs{order == 0 ? arrayOf({rgb[0], rgb[1], rgb[2]})
                                        : arrayOf({rgb[2], rgb[1], rgb[0]})};
    ASSERT_EQ(gpu.run(inputs), Result::kOk);
    const Array& frame = gpu.outputs()[0];
    const auto pixel = [&](int x, int y) {
      const auto at = [&](int c) { return static_cast<float>(rgb[c].at<uint8_t>(y, x)); };
      return color::Rgb<float>{at(0), at(1), at(2)};
    };
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(frame.at(0, 0, y, x), color::FloatToYuv::luma(pixel(x, y))) << x << ", " << y;
        // Past the samples of a row the chroma lane holds nothing, and no pixel is read for it.
        double chroma = 0.0;
        if (x < width / 2) {
          const color::Rgb<float> odd = pixel(2 * x + 1, 2 * (y % (height / 2)) + 1);
          chroma = y < height / 2 ? color::FloatToYuv::u(odd) : color::FloatToYuv::v(odd);
        }
        ASSERT_EQ(frame.at(0, 1, y, x), chroma) << "chroma at " << x << ", " << y;
      }
    }
    EXPECT_EQ(vulkanValidationLog(), "");
  }
}

// What a program cannot read or write whole is refused before it runs.
TEST_P(VulkanColor, RefusesWhatItCannotReadOrWriteWhole) {
  const Backend& backend = GetParam();
  const QenN_DataType type = backend.target.dataType;
  struct Case {
    const char* what;
    writer::Graph graph;
    Result expected;
  };
  std::vector<Case> cases;
  const auto toRgb = [&]<int Code>(ColorLayer<Code> layer, std::vector<std::pair<Dims, Layout>> in,
                                   QenN_DataType out) {
    writer::Graph graph;
    std::vector<writer::Value> values;
    for (const auto& [dims, layout] : in) values.push_back(graph.input(dims, {kBytes, layout}));
    graph.output(graph.add(layer, values, {out}));
    return graph;
  };
  const auto toFrame = [&]<int Code>(ColorLayer<Code> layer, Dims in, Layout frame) {
    writer::Graph graph;
    graph.output(graph.add(layer, graph.input(in, {type}), {type, frame}));
    return graph;
  };
  for (const QenN_DataType out : {kBytes, type}) {
    cases.push_back({"two batch items",
                     toRgb(ColorLayer<38>{}, {{{2, 2, 4, 8}, Layout::kNv21}}, out),
                     Result::kUnsupported});
    cases.push_back(
        {"lone planes",
         toRgb(ColorLayer<38>{},
               {{{1, 1, 4, 8}, Layout::kPlaneY}, {{1, 1, 2, 8}, Layout::kPlaneVu}}, out),
         Result::kUnsupported});
    cases.push_back({"order 2", toRgb(ColorLayer<38>{{2}}, {{{1, 2, 4, 8}, Layout::kNv21}}, out),
                     Result::kUnsupported});
    cases.push_back({"order -1", toRgb(ColorLayer<38>{{-1}}, {{{1, 2, 4, 8}, Layout::kNv21}}, out),
                     Result::kUnsupported});
    cases.push_back({"a frame one pixel wide",
                     toRgb(ColorLayer<38>{}, {{{1, 2, 4, 1}, Layout::kNv21}}, out),
                     Result::kBadArgument});
    cases.push_back({"I420 without a chroma channel",
                     toRgb(ColorLayer<76>{}, {{{1, 1, 4, 8}, Layout::kI420}}, out),
                     Result::kBadArgument});
    cases.push_back({"I420 planes bound apart",
                     toRgb(ColorLayer<76>{},
                           {{{1, 1, 4, 8}, Layout::kPlaneY},
                            {{1, 1, 2, 4}, Layout::kPlaneU},
                            {{1, 1, 2, 4}, Layout::kPlaneV}},
                           out),
                     Result::kUnsupported});
  }
  cases.push_back({"NV21 of odd height", toFrame(ColorLayer<42>{}, {1, 3, 5, 8}, Layout::kNv21),
                   Result::kUnsupported});
  cases.push_back({"NV21 of odd width", toFrame(ColorLayer<42>{}, {1, 3, 4, 7}, Layout::kNv21),
                   Result::kUnsupported});
  cases.push_back({"NV21 of two batch items",
                   toFrame(ColorLayer<42>{}, {2, 3, 4, 8}, Layout::kNv21), Result::kUnsupported});
  cases.push_back({"a planar frame for NV21",
                   toFrame(ColorLayer<42>{}, {1, 3, 4, 8}, Layout::kNchw), Result::kUnsupported});
  cases.push_back({"I420 of odd width", toFrame(ColorLayer<77>{}, {1, 3, 4, 7}, Layout::kI420),
                   Result::kBadArgument});
  cases.push_back({"I420 in order 2", toFrame(ColorLayer<77>{{2}}, {1, 3, 4, 8}, Layout::kI420),
                   Result::kUnsupported});
  cases.push_back(
      {"NV21 of even sides", toFrame(ColorLayer<42>{}, {1, 3, 4, 6}, Layout::kNv21), Result::kOk});
  // No batch item: nothing to convert, which is no failure of the conversion's own. (Image mode
  // makes no empty image, and a net that only moves the frame fails as well.)
  const auto moved = [&](Dims dims, QenN_DataType type, Layout layout) {
    writer::Graph graph;
    graph.output(graph.input(dims, {type, layout}));
    return resultOn(graph, backend);
  };
  const Result emptyFrame = moved({0, 2, 4, 8}, kBytes, Layout::kNv21);
  const Result emptyPlanes = moved({0, 3, 4, 6}, type, Layout::kNchw);
  for (const QenN_DataType out : {kBytes, type}) {
    cases.push_back({"no NV21 frame", toRgb(ColorLayer<38>{}, {{{0, 2, 4, 8}, Layout::kNv21}}, out),
                     emptyFrame});
    cases.push_back({"no I420 frame", toRgb(ColorLayer<76>{}, {{{0, 2, 4, 8}, Layout::kI420}}, out),
                     emptyFrame});
  }
  cases.push_back(
      {"no planes to NV21", toFrame(ColorLayer<42>{}, {0, 3, 4, 6}, Layout::kNv21), emptyPlanes});
  cases.push_back(
      {"no planes to I420", toFrame(ColorLayer<77>{}, {0, 3, 4, 6}, Layout::kI420), emptyPlanes});
  if (std::string_view(backend.name).find("Buffer") != std::string_view::npos) {
    EXPECT_EQ(emptyFrame, Result::kOk);  // where an empty frame exists at all, it converts
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(resultOn(c.graph, backend), c.expected);
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

}  // namespace
}  // namespace zephyl::nn::test
