#include <gtest/gtest.h>

#include <algorithm>

#include "support/camera_records.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(192, 128);
const Camera kCamera{.pattern = QBP_GRBG, .gain = 4};
const std::vector<float> kEvs = {-4, -2, -2, 0, 0, 0, 0, 0};

// A burst and its records, in the order given.
struct Capture {
  Capture(const std::vector<float>& blurs, bool brightestFirst) {
    const Scene scene = Scene::textured(kSize);
    std::vector<Shot> shots = planBurst(kSize, {.evs = kEvs, .shake = 2});
    for (size_t i = 0; i < shots.size(); ++i) shots[i].blur = blurs[i];
    if (brightestFirst) std::ranges::reverse(shots);
    input.ImgNum = static_cast<int>(shots.size());
    for (size_t i = 0; i < shots.size(); ++i) {
      frames.push_back(shoot(scene, kCamera, shots[i]));
      raws.push_back(rawInfoOf(kCamera, shots[i].ev));
      input.InputImages[i] = frames[i].image();
      input.InputImagesEV[i] = shots[i].ev;
      input.i32InputFd[i] = -1;
    }
  }

  int64_t baseIndex(int32_t* index, int faceCount = 0) {
    OvraRect rects[4];
    std::ranges::fill(rects, OvraRect{40, 30, 150, 100});
    const SrcFaceInfo faces = {faceCount, rects, 0};
    int32_t deleted = -1;
    const int64_t result = QEN_ZEPHYL_GetBaseFrameIndexV3(
        &input, raws.data(), &faces, 0, 0, index, 0, QEN_ZEPHYL_CAMERA_MODE_NIGHT,
        QEN_ZEPHYL_CAMERA_STATE_BRACKETS, &deleted, nullptr, nullptr);
    EXPECT_EQ(deleted, result == 0 ? 0 : -1);
    return result;
  }

  std::vector<Frame> frames;
  std::vector<RawInfo> raws;
  InputInfo input = {};
};

// The candidates are the 0 EV frames nearest the dark ones in the burst's order: two, or three
// when there are faces; the sharpest wins, whichever way round the burst comes.
TEST(BaseFrame, PicksTheSharpestCandidateNextToTheDarkFrames) {
  struct Case {
    std::vector<float> blurs;  // darkest first
    int faces;
    int expected;  // in the darkest-first order
  };
  const Case cases[] = {
      {{0, 0, 0, 2.0f, 0.3f, 1.5f, 0, 0}, 0, 4},
      {{0, 0, 0, 0.3f, 2.0f, 0, 0, 0}, 0, 3},
      {{0, 0, 0, 2.0f, 1.5f, 0.3f, 0, 0}, 0, 4},
      {{0, 0, 0, 2.0f, 1.5f, 0.3f, 0, 0}, 3, 5},
  };
  for (const Case& c : cases) {
    for (const bool brightestFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << "faces " << c.faces << ", brightest first "
                                      << brightestFirst << ", expected " << c.expected);
      Capture capture(c.blurs, brightestFirst);
      const std::vector<uint16_t> before(capture.frames[0].raw.begin<uint16_t>(),
                                         capture.frames[0].raw.end<uint16_t>());
      int32_t index = -1;
      ASSERT_EQ(capture.baseIndex(&index, c.faces), 0);
      const int last = static_cast<int>(kEvs.size()) - 1;
      EXPECT_EQ(index, brightestFirst ? last - c.expected : c.expected);
      EXPECT_TRUE(
          std::ranges::equal(before, std::vector<uint16_t>(capture.frames[0].raw.begin<uint16_t>(),
                                                           capture.frames[0].raw.end<uint16_t>())));
    }
  }
}

// The levels come from the exposures the records give, not from the EVs the caller names: two
// frames named 0 EV with half the exposure fall out of the brightest level, and the candidates
// are the next two. Shutter, sensor gain and ISP gain each count.
TEST(BaseFrame, TheLevelsFollowTheRealExposures) {
  const struct {
    float RawInfo::*halved[2];  // of frames 3 and 4
  } cases[] = {{{&RawInfo::fShutter, &RawInfo::fShutter}},
               {{&RawInfo::fSensorGain, &RawInfo::fIspGain}},
               {{&RawInfo::fIspGain, &RawInfo::fSensorGain}}};
  for (const auto& c : cases) {
    Capture capture({0, 0, 0, 0, 0, 2.0f, 0.3f, 0}, false);
    capture.raws[3].*c.halved[0] /= 2;
    capture.raws[4].*c.halved[1] /= 2;
    int32_t index = -1;
    ASSERT_EQ(capture.baseIndex(&index), 0);
    EXPECT_EQ(index, 6) << &c - cases;
  }
}

// Sharpness is measured on the green sites alone: the sharper candidate keeps its lead when its
// red and blue sites are made flat.
TEST(BaseFrame, MeasuresSharpnessOnTheGreens) {
  Capture capture({0, 0, 0, 2.0f, 0.3f, 0, 0, 0}, false);
  cv::Mat& sharper = capture.frames[4].raw;
  const uint16_t flat = static_cast<uint16_t>(cv::mean(sharper)[0]);
  for (int y = 0; y < sharper.rows; ++y) {
    // Green where x + y is even in the GRBG layout.
    for (int x = 1 - y % 2; x < sharper.cols; x += 2) sharper.at<uint16_t>(y, x) = flat;
  }
  int32_t index = -1;
  ASSERT_EQ(capture.baseIndex(&index), 0);
  EXPECT_EQ(index, 4);
}

TEST(BaseFrame, RefusesWhatItCannotRead) {
  Capture capture(std::vector<float>(kEvs.size(), 0), false);
  int32_t index = 77;
  const SrcFaceInfo faces = {};
  EXPECT_EQ(QEN_ZEPHYL_GetBaseFrameIndexV3(nullptr, capture.raws.data(), &faces, 0, 0, &index, 0, 0,
                                           0, nullptr, nullptr, nullptr),
            QEN_ZEPHYL_ERR_ARGUMENT);
  EXPECT_EQ(QEN_ZEPHYL_GetBaseFrameIndexV3(&capture.input, capture.raws.data(), nullptr, 0, 0,
                                           &index, 0, 0, 0, nullptr, nullptr, nullptr),
            QEN_ZEPHYL_ERR_ARGUMENT);

  const auto refused = [&](const auto& spoil) {
    Capture spoilt(std::vector<float>(kEvs.size(), 0), false);
    spoil(spoilt.input);
    int32_t result = 77;
    const int64_t code = spoilt.baseIndex(&result);
    EXPECT_EQ(result, 77);
    return code;
  };
  EXPECT_EQ(refused([](InputInfo& in) { in.ImgNum = 0; }), QEN_ZEPHYL_ERR_NOTHING_TO_DO);
  EXPECT_EQ(refused([](InputInfo& in) { in.ImgNum = QEN_ZEPHYL_MAX_FRAMES + 1; }),
            QEN_ZEPHYL_ERR_ARGUMENT);
  EXPECT_EQ(refused([](InputInfo& in) { in.InputImages[3].ppu8Plane[0] = nullptr; }),
            QEN_ZEPHYL_ERR_ARGUMENT);
  EXPECT_EQ(refused([](InputInfo& in) { in.InputImages[5].u32PixelArrayFormat = 0x701; }),
            QEN_ZEPHYL_ERR_ARGUMENT);
  EXPECT_EQ(refused([](InputInfo& in) { in.InputImages[2].pi32Pitch[0] += 2; }),
            QEN_ZEPHYL_ERR_ARGUMENT);

  // One frame is a burst too: its own base.
  Capture single(std::vector<float>(kEvs.size(), 0), false);
  single.input.ImgNum = 1;
  int32_t only = 77;
  EXPECT_EQ(single.baseIndex(&only), 0);
  EXPECT_EQ(only, 0);
  // A brightest level of one frame: that frame, wherever it is.
  Capture alone(std::vector<float>(kEvs.size(), 0), false);
  alone.input.ImgNum = 4;  // EV -4, -2, -2, 0
  int32_t brightest = 77;
  EXPECT_EQ(alone.baseIndex(&brightest), 0);
  EXPECT_EQ(brightest, 3);
}

}  // namespace
}  // namespace zephyl::test
