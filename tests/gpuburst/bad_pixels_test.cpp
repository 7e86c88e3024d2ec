#include "gpuburst/bad_pixels.h"

#include <gtest/gtest.h>

#include <optional>

#include "imgcore/ovra_image.h"
#include "support/environment.h"
#include "support/opencl_faults.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

using opencl::EntryPoints;

const cv::Size kSize(320, 240);
constexpr int kGains[] = {2048, 1024, 1024, 1638};
constexpr uint8_t kUnwritten = 99;
constexpr int kBlack = 64;

int classify(const Frame& frame, const cv::Mat& map) {
  const OvraImage raw = frame.image();
  OvraImage types =
      singlePlaneImage(OVRA_PAF_GRAY, map.cols, map.rows, map.data, static_cast<int>(map.step[0]));
  OclBPCContext* context = OclInit(&raw);
  const int code = OclBPCStep1(context, &raw, &types, kGains, Camera().blackLevel, 4, 2.0f);
  EXPECT_EQ(OclUnInit(context), 0);
  return code;
}

TEST(BadPixels, HotPixelsAreMarkedAndEdgesAreNot) {
  // Beside the street's own edges: a hairline, a star and a corner, all on the dark sky.
  Scene scene(kSize);
  scene.radiance(cv::Rect(20, 10, 60, 1)).setTo(cv::Scalar::all(0.7));
  scene.radiance(cv::Rect(101, 11, 2, 2)).setTo(cv::Scalar::all(0.7));
  scene.radiance(cv::Rect(130, 10, 9, 9)).setTo(cv::Scalar::all(0.7));
  Frame frame = shoot(scene, {.gain = 1});

  cv::Mat1b expected(kSize, kSoundPixel);
  const std::pair<cv::Point, BadPixelType> defects[] = {
      {{4, 4}, kLoneDefect},     {{201, 20}, kLoneDefect},   {{210, 21}, kLoneDefect},
      {{315, 235}, kLoneDefect}, {{50, 220}, kPairedDefect}, {{52, 222}, kPairedDefect},
      {{3, 20}, kSoundPixel}};  // outside the region that is classified
  for (const auto& [at, type] : defects) {
    frame.raw.at<uint16_t>(at) = 900;
    expected(at) = type;
  }

  const auto expectMap = [&] {
    const cv::Mat wide(kSize + cv::Size(24, 0), CV_8UC1, cv::Scalar(kUnwritten));
    ASSERT_EQ(classify(frame, wide.colRange(0, kSize.width)), 0);
    std::vector<cv::Point> wrong;
    cv::findNonZero(wide.colRange(0, kSize.width) != expected, wrong);
    EXPECT_TRUE(wrong.empty()) << wrong;
    EXPECT_EQ(cv::countNonZero(wide.colRange(kSize.width, wide.cols) != kUnwritten), 0);
  };
  expectMap();
  const ScopedOpenClFailure<&EntryPoints::clSVMAlloc> onlyBuffers;
  expectMap();
}

int classify(const cv::Mat& raw, const cv::Mat& map, const int gains[4], int border) {
  const OvraImage frame =
      singlePlaneImage(OVRA_PAF_GRAY, raw.cols, raw.rows, raw.data, static_cast<int>(raw.step[0]));
  OvraImage types =
      singlePlaneImage(OVRA_PAF_GRAY, map.cols, map.rows, map.data, static_cast<int>(map.step[0]));
  OclBPCContext* context = OclInit(&frame);
  const int code = OclBPCStep1(context, &frame, &types, gains, kBlack, border, 2.0f);
  EXPECT_EQ(OclUnInit(context), 0);
  return code;
}

// One planted sample and its surroundings, each side of every rule's limit. The gains of the four
// sites differ, and the products that meet at a limit are exact in floats.
TEST(BadPixels, EachRuleDecidesAtItsLimit) {
  constexpr int kSiteGains[] = {2048, 1024, 1536, 1280};
  struct Neighbour {
    int dx, dy, level;  // above black
  };
  struct Case {
    int site;  // 2 x row parity + column parity
    int level;
    std::vector<Neighbour> around;
    BadPixelType expected;
  };
  const auto axial = [](int a) {
    return std::vector<Neighbour>{{-1, 0, a}, {1, 0, a}, {0, -1, a}, {0, 1, a}};
  };
  const auto plus = [](std::vector<Neighbour> a, const std::vector<Neighbour>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto ownColour = [](int a) {
    std::vector<Neighbour> all;
    for (int i = 0; i < 9; ++i) {
      if (i != 4) all.push_back({2 * (i % 3) - 2, 2 * (i / 3) - 2, a});
    }
    return all;
  };
  const std::vector<Neighbour> lined =
      plus(axial(1500), {{-3, 0, 1500}, {3, 0, 1500}, {0, -3, 1500}, {0, 3, 1500}});
  const Case cases[] = {
      // The faintest defect.
      {0, 11, {}, kLoneDefect},
      {0, 10, {}, kSoundPixel},
      {3, 11, {}, kLoneDefect},
      // Against the samples of its own colour: the largest, then the second largest, found in
      // either order.
      {0, 1000, {{2, 0, 499}}, kLoneDefect},
      {0, 1000, {{2, 0, 500}}, kPairedDefect},
      {0, 1000, {{-2, -2, 499}, {2, 2, 600}}, kPairedDefect},
      {0, 1000, {{-2, -2, 600}, {2, 2, 499}}, kPairedDefect},
      {0, 1000, {{-2, -2, 600}, {2, 2, 500}}, kSoundPixel},
      {0, 1000, {{-2, -2, 500}, {2, 2, 600}}, kSoundPixel},
      // Against the adjacent samples of the other colours, each with its own gain.
      {0, 1000, {{1, 1, 799}}, kLoneDefect},
      {0, 1000, {{-1, 1, 800}}, kSoundPixel},
      {0, 1000, {{1, 0, 999}}, kLoneDefect},
      {0, 1000, {{-1, 0, 1000}}, kSoundPixel},
      {0, 1000, {{0, -1, 666}}, kLoneDefect},
      {0, 1000, {{0, 1, 667}}, kSoundPixel},
      {1, 1000, {{1, -1, 333}}, kLoneDefect},
      {1, 1000, {{-1, -1, 334}}, kSoundPixel},
      {2, 1000, {{1, 1, 749}}, kLoneDefect},
      {2, 1000, {{1, -1, 750}}, kSoundPixel},
      {3, 1000, {{-1, -1, 312}}, kLoneDefect},
      {3, 1000, {{1, 1, 313}}, kSoundPixel},
      {3, 1000, {{1, 0, 416}}, kLoneDefect},
      {3, 1000, {{-1, 0, 417}}, kSoundPixel},
      // Against the halo that light from the lens would spread around it, and above the samples
      // behind the halo.
      {0, 3000, axial(950), kLoneDefect},
      {0, 3000, axial(970), kSoundPixel},
      // Exactly a fifth of the peak above its second own colour, then just below, with one
      // sample of its own colour above black.
      {0, 3000, axial(960), kSoundPixel},
      {0, 3000, plus(axial(960), {{1, 0, 959}, {2, 0, 100}}), kLoneDefect},
      {0, 3000, lined, kLoneDefect},
      {0, 3000, plus(axial(620), {{-2, 0, 1000}, {2, 0, 1000}}), kLoneDefect},
      {0, 3000, plus(axial(660), {{-2, 0, 1000}, {2, 0, 1000}}), kSoundPixel},
      // Samples below black count as black around it.
      {1, 20, {{-2, 0, -50}, {1, 0, -30}, {0, 1, -40}}, kLoneDefect},
      {0, 3000, plus(axial(970), ownColour(-60)), kSoundPixel},
  };
  constexpr int kSpacing = 16, kColumns = 8;
  const int rows = (static_cast<int>(std::size(cases)) + kColumns - 1) / kColumns;
  cv::Mat_<uint16_t> raw(rows * kSpacing, kColumns * kSpacing + 4, uint16_t{kBlack});
  std::vector<cv::Point> centres;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const cv::Point centre(static_cast<int>(i % kColumns) * kSpacing + 6 + c.site % 2,
                           static_cast<int>(i / kColumns) * kSpacing + 6 + c.site / 2);
    raw(centre) = static_cast<uint16_t>(kBlack + c.level);
    for (const Neighbour& n : c.around)
      raw(centre + cv::Point(n.dx, n.dy)) = static_cast<uint16_t>(kBlack + n.level);
    centres.push_back(centre);
  }
  // The source's rows with a gap after each.
  cv::Mat padded(raw.rows, raw.cols + 6, CV_16U);
  raw.copyTo(padded.colRange(0, raw.cols));
  cv::Mat1b map(raw.size(), kUnwritten);
  ASSERT_EQ(classify(padded.colRange(0, raw.cols), map, kSiteGains, 4), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(map(centres[i]), cases[i].expected) << "case " << i;
  }
  // What lies at black is sound; the planted neighbours may count as defects themselves.
  EXPECT_EQ(cv::countNonZero((map != kSoundPixel) & (raw == kBlack)), 0);
}

// The interior reaches the border on each side; a border narrower than the kernel's reach is
// refused, and a frame with no interior is all sound, in shared memory and in buffers alike.
TEST(BadPixels, TheInteriorEndsAtTheBorder) {
  for (const bool buffers : {false, true}) {
    SCOPED_TRACE(buffers ? "buffers" : "shared memory");
    std::optional<ScopedOpenClFailure<&EntryPoints::clSVMAlloc>> onlyBuffers;
    if (buffers) onlyBuffers.emplace();
    struct Case {
      cv::Size size;
      int border;
      int code;
    };
    for (const auto& [size, border, code] : {Case{{40, 30}, 3, 0},
                                             {{40, 30}, 5, 0},
                                             {{40, 30}, 2, CL_INVALID_VALUE},
                                             {{10, 30}, 5, 0},
                                             {{40, 10}, 5, 0},
                                             {{11, 30}, 5, 0}}) {
      SCOPED_TRACE(testing::Message() << size << ", border " << border);
      cv::Mat_<uint16_t> raw(size, uint16_t{kBlack});
      cv::Mat1b expected(size, kSoundPixel);
      for (const cv::Point at : {cv::Point(border, border), cv::Point(border - 1, 12),
                                 cv::Point(size.width - border - 1, size.height - border - 1),
                                 cv::Point(12, size.height - border),
                                 cv::Point(size.width - border, 14), cv::Point(15, border - 1)}) {
        if (!cv::Rect({}, size).contains(at)) continue;
        raw(at) = kBlack + 500;
        const bool inside =
            cv::Rect(border, border, size.width - 2 * border, size.height - 2 * border)
                .contains(at);
        if (inside) expected(at) = kLoneDefect;
      }
      cv::Mat1b map(size, kUnwritten);
      const bool none = std::min(size.width, size.height) <= 2 * border;
      {
        // Nothing is launched for a frame without an interior, which some drivers would refuse.
        const ScopedOpenClFailure<&EntryPoints::clEnqueueNDRangeKernel> refused(
            CL_INVALID_GLOBAL_WORK_SIZE, none ? 0 : INT_MAX);
        ASSERT_EQ(classify(raw, map, kGains, border), code);
      }
      if (code == 0) {
        EXPECT_EQ(cv::countNonZero(map != expected), 0);
      }
    }
  }
}

TEST(BadPixels, FailuresAreReturned) {
  const Frame frame = shoot(Scene::textured(kSize), {});
  const cv::Mat map(kSize, CV_8UC1);
  EXPECT_NE(classify(frame, map.rowRange(0, 100)), 0);
  {
    const ScopedMissingOpenCl missing;
    EXPECT_NE(classify(frame, map), 0);
  }
  const LogCapture log;
  const ScopedOpenClFailure<&EntryPoints::clEnqueueNDRangeKernel> failure;
  EXPECT_EQ(classify(frame, map), CL_OUT_OF_RESOURCES);
  EXPECT_TRUE(log.contains("func clEnqueueNDRangeKernel OclBPCStep1 failed!"));
}

}  // namespace
}  // namespace zephyl::test
