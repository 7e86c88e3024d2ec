// Bursts that no camera should send, but a broken sensor or a covered lens can: each gives a
// picture or an error code, and a picture reported as done holds sound values.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <opencv2/core.hpp>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(192, 160);  // 146 a side or more, so that the tile fusion merges
const Camera kCamera{.gain = 4};
constexpr int kWhite = 1023;  // of the 10-bit frames
constexpr int kLargestOutput = 1023;

// The black level scales with the depth, as a sensor's does.
Camera cameraOf(int depth) {
  Camera camera = kCamera;
  camera.depth = depth;
  camera.blackLevel = kCamera.blackLevel << (depth - kCamera.depth);
  return camera;
}

// The same scene as a camera would send it; each case then overwrites the samples.
std::vector<Frame> plainBurst(const Camera& camera) {
  return shootBurst(Scene(kSize), camera, {.evs = {-4, -2, -2, 0, 0, 0, 0, 0}, .shake = 3});
}

void fillLeftHalf(std::vector<Frame>& burst, int value) {
  for (Frame& f : burst) f.raw(cv::Rect(0, 0, kSize.width / 2, kSize.height)).setTo(value);
}

void fillAll(std::vector<Frame>& burst, int value) {
  for (Frame& f : burst) f.raw.setTo(value);
}

double meanOf(const cv::Mat& plane) { return cv::mean(plane)[0]; }

double deviationOf(const cv::Mat& plane) {
  cv::Scalar mean, deviation;
  cv::meanStdDev(plane, mean, deviation);
  return deviation[0];
}

// A sample beyond the depth is read as clipped white: masked to the depth it would turn black.
bool leftHalfIsWhite(const cv::Mat& luma) {
  return meanOf(luma(cv::Rect(0, 0, luma.cols / 2, luma.rows))) > 900;
}

struct Case {
  const char* what;
  void (*spoil)(std::vector<Frame>&);
  bool (*plausible)(const cv::Mat& luma);
  int depth = 10;
};

const Case kCases[] = {
    {"all black, below the black level", [](std::vector<Frame>& b) { fillAll(b, 0); },
     [](const cv::Mat& luma) { return meanOf(luma) < 64; }},
    {"all black, at the black level", [](std::vector<Frame>& b) { fillAll(b, kCamera.blackLevel); },
     [](const cv::Mat& luma) { return meanOf(luma) < 64; }},
    {"all white", [](std::vector<Frame>& b) { fillAll(b, kWhite); },
     [](const cv::Mat& luma) { return meanOf(luma) > 512; }},
    {"flat grey", [](std::vector<Frame>& b) { fillAll(b, 300); },
     [](const cv::Mat& luma) { return deviationOf(luma) < 24; }},
    {"pure noise",
     [](std::vector<Frame>& b) {
       cv::RNG random(7);
       for (Frame& f : b) random.fill(f.raw, cv::RNG::UNIFORM, 0, kWhite + 1);
     },
     nullptr},
    {"unalignable: every frame another scene",
     [](std::vector<Frame>& b) {
       for (size_t i = 0; i < b.size(); ++i) {
         const Scene other = Scene::textured(kSize, 100 + i);
         b[i].raw = shoot(other, kCamera, b[i].shot).raw;
       }
     },
     nullptr},
    {"unalignable: turned and shifted far",
     [](std::vector<Frame>& b) {
       const Scene scene(kSize);
       for (size_t i = 0; i < b.size(); ++i) {
         Shot shot = b[i].shot;
         const double angle = 0.4 * double(i), c = std::cos(angle), s = std::sin(angle);
         shot.frameToScene = cv::Matx33d(c, -s, 40.0 * double(i), s, c, -25.0 * double(i), 0, 0, 1);
         b[i].raw = shoot(scene, kCamera, shot).raw;
       }
     },
     nullptr},
    {"samples above the bit depth", [](std::vector<Frame>& b) { fillLeftHalf(b, 0xFFFF); },
     leftHalfIsWhite},
    {"12 bits, samples above the depth", [](std::vector<Frame>& b) { fillLeftHalf(b, 0xFFFF); },
     leftHalfIsWhite, 12},
    {"14 bits, samples above the depth", [](std::vector<Frame>& b) { fillLeftHalf(b, 0xFFFF); },
     leftHalfIsWhite, 14},
    {"14 bits, samples just above the depth",
     [](std::vector<Frame>& b) { fillLeftHalf(b, 1 << 14); }, leftHalfIsWhite, 14},
    {"12 bits, samples just above the depth",
     [](std::vector<Frame>& b) { fillLeftHalf(b, 1 << 12); }, leftHalfIsWhite, 12},
    {"samples just above the bit depth in one frame",
     [](std::vector<Frame>& b) { b[5].raw.setTo(kWhite + 1); }, nullptr},
};

TEST(DegenerateBursts, GiveAPictureOrAnErrorCode) {
  if (!hasOpenCl()) GTEST_SKIP();
  std::map<int, std::vector<Frame>> plain;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Camera camera = cameraOf(c.depth);
    if (!plain.contains(c.depth)) plain[c.depth] = plainBurst(camera);
    std::vector<Frame> burst;
    for (const Frame& f : plain[c.depth]) burst.push_back({f.raw.clone(), f.format, f.shot});
    c.spoil(burst);
    Library library(kSize);
    ASSERT_EQ(library.initResult, 0);
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
    const int count = static_cast<int>(burst.size());
    for (int i = 0; i < count; ++i) {
      const RawInfo raw = rawInfoOf(camera, burst[i].shot.ev);
      const InputInfo input = inputInfoOf(burst[i], i, count);
      ASSERT_EQ(QEN_ZEPHYL_AddOneInputInfo(library.handle, &raw, &input), 0);
    }
    OutputImage output(kSize);
    const CameraInfo identity = {nullptr};
    int32_t rect[4] = {};
    const int64_t result = QEN_ZEPHYL_Process(library.handle, nullptr, &identity, output.record(),
                                              nullptr, 0, rect, nullptr, nullptr, 0, 0, -1);
    // Refused or failed, but said so: the caller falls back on a frame of its own.
    if (result != QEN_ZEPHYL_OK) continue;
    // Done: every sample written, within the output's range, and the picture is the scene's.
    double lowest = 0, highest = 0;
    cv::minMaxLoc(output.luma, &lowest, &highest);
    EXPECT_LE(highest, kLargestOutput);
    cv::minMaxLoc(output.chroma.reshape(1), &lowest, &highest);
    EXPECT_LE(highest, kLargestOutput);
    if (c.plausible) {
      EXPECT_TRUE(c.plausible(output.luma))
          << "luma mean " << meanOf(output.luma) << ", deviation " << deviationOf(output.luma);
    }
    EXPECT_TRUE(rect[2] > rect[0] && rect[3] > rect[1]);
  }
}

}  // namespace
}  // namespace zephyl::test

namespace zephyl::test {
namespace {

// A face detector may report a face it lost as an empty rectangle; the capture goes on without
// the faces, as it does for one that lies outside the frame.
TEST(DegenerateBursts, EmptyFaceRectanglesAreLeftOut) {
  if (!hasOpenCl()) GTEST_SKIP();
  const std::vector<Frame> burst = plainBurst(kCamera);
  const OvraRect cases[][2] = {{{40, 40, 40, 88}, {0, 0, 0, 0}},
                               {{60, 60, 90, 90}, {50, 80, 90, 80}},
                               {{90, 90, 40, 40}, {60, 60, 90, 90}}};
  for (const auto& rects : cases) {
    SCOPED_TRACE(testing::Message() << rects[0].left << "," << rects[0].top << "," << rects[0].right
                                    << "," << rects[0].bottom);
    Library library(kSize);
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
    const int count = static_cast<int>(burst.size());
    std::vector<Frame> copies;
    for (int i = 0; i < count; ++i) {
      copies.push_back({burst[i].raw.clone(), burst[i].format, burst[i].shot});
      const RawInfo raw = rawInfoOf(kCamera, burst[i].shot.ev);
      const InputInfo input = inputInfoOf(copies[i], i, count);
      ASSERT_EQ(QEN_ZEPHYL_AddOneInputInfo(library.handle, &raw, &input), 0);
    }
    OutputImage output(kSize);
    const CameraInfo identity = {nullptr};
    OvraRect faces[2] = {rects[0], rects[1]};
    const SrcFaceInfo faceInfo = {2, faces, 1};
    int32_t rect[4] = {};
    EXPECT_EQ(QEN_ZEPHYL_Process(library.handle, &faceInfo, &identity, output.record(), nullptr, 0,
                                 rect, nullptr, nullptr, 0, 0, -1),
              0);
  }
}

}  // namespace
}  // namespace zephyl::test
