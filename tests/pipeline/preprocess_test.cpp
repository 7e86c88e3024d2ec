#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gpuburst/bad_pixels.h"
#include "pipeline/bad_pixels.h"
#include "pipeline/burst_order.h"
#include "pipeline/exposure_check.h"
#include "pipeline/frames.h"
#include "pipeline/preprocess.h"
#include "runstate/globals.h"
#include "support/environment.h"
#include "support/pictures.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

_tag_RAWImage exposure(float ev, float shutter, float sensorGain = 1, float ispGain = 1) {
  _tag_RAWImage f;
  f.ev = ev;
  f.shutter = shutter;
  f.sensorGain = sensorGain;
  f.ispGain = ispGain;
  return f;
}

TEST(ExposureCheck, ComparesEveryPairWithinAndAcrossLevels) {
  struct Case {
    std::vector<_tag_RAWImage> frames;
    int inputMode;
    bool passes;
  };
  const Case cases[] = {
      {{exposure(0, 10), exposure(0.2f, 13)}, 0, true},
      {{exposure(0, 10), exposure(0.2f, 14)}, 0, false},
      {{exposure(0, 10), exposure(0, 10, 1.3f, 1 / 1.3f)}, 0, false},  // sensor gain
      {{exposure(0, 10), exposure(0, 10, 1.3f, 1 / 1.3f)}, 1, true},
      {{exposure(0, 75), exposure(0, 100)}, 1, false},  // product ratio 0.75
      {{exposure(-2, 100), exposure(0, 400)}, 0, true},
      {{exposure(-2, 100), exposure(0, 120)}, 0, false},
      {{exposure(0, 400), exposure(-2, 100)}, 0, true},
      {{exposure(0, 120), exposure(-2, 100)}, 0, false},
      {{exposure(-2, 100), exposure(0, 127)}, 0, true},  // 0.787, below 0.8
      {{exposure(0, 127), exposure(-2, 100)}, 0, true},  // 1.27, above 1.24
      {{exposure(0, 123), exposure(-2, 100)}, 0, false},
      {{exposure(0, 10)}, 0, true},
      {{exposure(-2, 100), exposure(0, 126)}, 0, true},     // 0.794, below 0.8
      {{exposure(0, 124.5f), exposure(-2, 100)}, 0, true},  // 1.245, above 1.24
      {{exposure(0, 10), exposure(0.25f, 10)}, 0, false},   // a quarter EV apart: two levels
      {{exposure(0, 10), exposure(0, 10, 1.3f, 1 / 1.3f)}, 2, true},
      {{exposure(0, 10), exposure(0, 10, 1, 1.4f)}, 1, false},             // the ISP gain counts
      {{exposure(0, 100), exposure(-2, 25), exposure(0, 140)}, 1, false},  // first and last
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_input_exposure_setting(c.frames, c.inputMode), c.passes ? kOk : kBadArgument)
        << c.frames[0].shutter << " " << c.frames.back().shutter;
  }
}

// The export's bounds on the worked examples: within an EV a shutter, gain or product a quarter
// apart; across EVs a darker frame at three quarters of a brighter one, a brighter one at 1.33.
TEST(ExposureCheck, FindsTheFirstPairThatDisagreesAndWhy) {
  using enum ExposureFault;
  struct Case {
    std::vector<_tag_RAWImage> frames;
    int inputMode;
    std::optional<ExposureFault> fault;
  };
  const Case cases[] = {
      {{exposure(0, 10), exposure(0.2f, 14)}, 0, kShutter},
      {{exposure(0, 10), exposure(0.2f, 14)}, 1, kExposure},  // ratio 0.714
      {{exposure(0, 10), exposure(0.2f, 12)}, 0, std::nullopt},
      {{exposure(0, 10), exposure(0.2f, 12)}, 1, std::nullopt},
      {{exposure(0, 10), exposure(0, 10, 1.4f, 1 / 1.4f)}, 0, kSensorGain},
      {{exposure(0, 10), exposure(0, 10, 1, 1.4f)}, 0, kIspGain},
      {{exposure(0, 10), exposure(0, 10, 1, 1.25f)}, 0, std::nullopt},
      {{exposure(0, 13), exposure(-1, 10)}, 0, kExposure},  // 1.3
      {{exposure(0, 14), exposure(-1, 10)}, 0, std::nullopt},
      {{exposure(-1, 75), exposure(0, 100)}, 0, kExposure},  // 0.75
      {{exposure(-1, 70), exposure(0, 100)}, 0, std::nullopt},
      {{exposure(0, 10), exposure(0.25f, 14), exposure(0, 20)}, 1, kExposure},
      {{exposure(0, 7.5f), exposure(0, 10)}, 0, kExposure},  // shutters exactly a quarter apart
  };
  for (const Case& c : cases) {
    const auto found = findExposureMismatch(c.frames, c.inputMode, {0.75, 1.33});
    EXPECT_EQ(found ? std::optional(found->fault) : std::nullopt, c.fault)
        << c.frames[0].shutter << " " << c.frames[1].shutter << " mode " << c.inputMode;
  }
}

// Levels of a sorted burst: a step of more than a quarter EV starts the next one, and the main
// level holds the frames within a quarter EV of the brightest, a quarter itself included.
TEST(ExposureLevels, AStepOfMoreThanAQuarterEvStartsALevel) {
  struct Case {
    std::vector<float> evs;
    int mainCount, levelCount;
  };
  const Case cases[] = {
      {{-0.25f, 0}, 2, 1},
      {{-0.26f, 0}, 1, 2},
      {{-2, -1.8f, -0.3f, 0, 0.1f}, 2, 3},
      {{-0.5f, -0.25f, 0}, 2, 1},  // each step a quarter, the first frame half an EV below
  };
  for (const Case& c : cases) {
    Frames frames;
    for (const float ev : c.evs) frames.push_back(exposure(ev, 1));
    const ExposureLevels levels = countLevels(frames);
    EXPECT_EQ(levels.mainCount, c.mainCount) << c.evs.front();
    EXPECT_EQ(levels.levelCount, c.levelCount) << c.evs.front();
  }
}

TEST(BadPixels, ReplacesDefectsByTheirNeighbours) {
  constexpr int black = 64;
  cv::Mat raw(16, 16, CV_16UC1, cv::Scalar(black + 40));
  cv::Mat types(16, 16, CV_8UC1, cv::Scalar(0));
  OvraImage frame{OVRA_PAF_RAW14, 16, 16, {raw.data}, {static_cast<int>(raw.step)}};
  OvraImage map{0x701, 16, 16, {types.data}, {static_cast<int>(types.step)}};
  raw.at<uint16_t>(6, 6) = black + 100;  // lone, below twice every neighbour: corrected
  types.at<uint8_t>(6, 6) = kLoneDefect;
  raw.at<uint16_t>(10, 6) = black + 100;  // lone, with a neighbour at half of it: kept
  raw.at<uint16_t>(12, 6) = black + 50;
  types.at<uint8_t>(10, 6) = kLoneDefect;
  raw.at<uint16_t>(6, 10) = black + 10;  // too small to be a defect
  types.at<uint8_t>(6, 10) = kPairedDefect;
  raw.at<uint16_t>(2, 2) = black + 900;  // in the border
  types.at<uint8_t>(2, 2) = kLoneDefect;
  raw.at<uint16_t>(10, 10) = black + 300;  // paired: takes the second largest neighbour
  raw.at<uint16_t>(8, 10) = black + 280;
  raw.at<uint16_t>(12, 12) = black + 45;
  types.at<uint8_t>(10, 10) = kPairedDefect;

  BPC_via_NeighborMax_ReadPosit(&frame, &map, black, 2.0f);
  EXPECT_EQ(raw.at<uint16_t>(6, 6), black + 40);
  EXPECT_EQ(raw.at<uint16_t>(10, 6), black + 100);
  EXPECT_EQ(raw.at<uint16_t>(6, 10), black + 10);
  EXPECT_EQ(raw.at<uint16_t>(2, 2), black + 900);
  EXPECT_EQ(raw.at<uint16_t>(10, 10), black + 45);

  // On a dark ground: a defect counts from 11 above black, and must be more than twice as far
  // above black as the neighbour that replaces it.
  struct Case {
    int ground, defect, expected;  // above black
  };
  for (const auto& [ground, defect, expected] :
       {Case{4, 11, 4}, {4, 10, 10}, {6, 13, 6}, {6, 12, 12}}) {
    cv::Mat_<uint16_t> dark(16, 16, static_cast<uint16_t>(black + ground));
    cv::Mat_<uint8_t> lone(16, 16, uint8_t{0});
    dark(8, 8) = static_cast<uint16_t>(black + defect);
    lone(8, 8) = kLoneDefect;
    OvraImage darkFrame{OVRA_PAF_RAW14, 16, 16, {dark.data}, {static_cast<int>(dark.step)}};
    OvraImage loneMap{0x701, 16, 16, {lone.data}, {static_cast<int>(lone.step)}};
    BPC_via_NeighborMax_ReadPosit(&darkFrame, &loneMap, black, 2.0f);
    EXPECT_EQ(dark(8, 8), black + expected) << ground << " " << defect;
  }

  // A paired defect among far brighter neighbours has no candidate to take.
  cv::Mat_<uint16_t> bright(16, 16, static_cast<uint16_t>(black + 300));
  cv::Mat_<uint8_t> paired(16, 16, uint8_t{0});
  bright(8, 8) = black + 100;
  paired(8, 8) = kPairedDefect;
  OvraImage brightFrame{OVRA_PAF_RAW14, 16, 16, {bright.data}, {static_cast<int>(bright.step)}};
  OvraImage pairedMap{0x701, 16, 16, {paired.data}, {static_cast<int>(paired.step)}};
  BPC_via_NeighborMax_ReadPosit(&brightFrame, &pairedMap, black, 2.0f);
  EXPECT_EQ(bright(8, 8), black + 100);

  // Neighbours that rise, 40, 60, then 300: the largest so far becomes the second when a larger
  // one comes, so the paired defect takes 60. A type the classifier does not correct stays.
  cv::Mat_<uint16_t> rising(16, 16, static_cast<uint16_t>(black + 40));
  cv::Mat_<uint8_t> risingTypes(16, 16, uint8_t{0});
  rising(8, 8) = black + 150;
  risingTypes(8, 8) = kPairedDefect;
  rising(6, 8) = black + 60;
  rising(6, 10) = black + 300;
  rising(10, 4) = black + 100;
  risingTypes(10, 4) = 3;
  OvraImage risingFrame{OVRA_PAF_RAW14, 16, 16, {rising.data}, {static_cast<int>(rising.step)}};
  OvraImage risingMap{0x701, 16, 16, {risingTypes.data}, {static_cast<int>(risingTypes.step)}};
  BPC_via_NeighborMax_ReadPosit(&risingFrame, &risingMap, black, 2.0f);
  EXPECT_EQ(rising(8, 8), black + 60);
  EXPECT_EQ(rising(10, 4), black + 100);
}

// Only samples four or more from every edge are looked at, and a paired defect keeps the last
// second-largest neighbour that passed, even when a later one does not.
TEST(BadPixels, StaysOffTheBorderAndKeepsTheLastAcceptedCandidate) {
  constexpr int black = 64;
  cv::Mat_<uint16_t> raw(16, 18, static_cast<uint16_t>(black + 40));
  cv::Mat_<uint8_t> types(16, 18, uint8_t{0});
  const auto defect = [&](int y, int x, uint8_t type) {
    raw(y, x) = black + 100;
    types(y, x) = type;
  };
  const std::pair<int, int> outside[] = {{3, 8}, {8, 3}, {12, 8}, {8, 14}};
  for (const auto& [y, x] : outside) defect(y, x, kLoneDefect);
  defect(4, 13, kLoneDefect);
  defect(11, 13, kLoneDefect);
  // Its neighbours in order: 40, 300, then 40s, and 60 last. The second largest is 40 until the
  // last, which makes it 60: not accepted, as 120 is not below 100.
  defect(6, 6, kPairedDefect);
  raw(4, 6) = black + 300;
  raw(8, 8) = black + 60;
  OvraImage frame{OVRA_PAF_RAW14, 18, 16, {raw.data}, {static_cast<int>(raw.step)}};
  OvraImage map{0x701, 18, 16, {types.data}, {static_cast<int>(types.step)}};
  BPC_via_NeighborMax_ReadPosit(&frame, &map, black, 2.0f);
  for (const auto& [y, x] : outside) EXPECT_EQ(raw(y, x), black + 100) << y << " " << x;
  EXPECT_EQ(raw(4, 13), black + 40);
  EXPECT_EQ(raw(11, 13), black + 40);
  EXPECT_EQ(raw(6, 6), black + 40);
}

// A burst of noise-textured 14-bit frames, in the order of `evs`.
struct Burst {
  explicit Burst(const std::vector<float>& evs,
                 int cameraState = QEN_ZEPHYL_CAMERA_STATE_BRACKETS) {
    param.width = 64;
    param.height = 48;
    param.camerastate = cameraState;
    param.ref_idx = -1;
    param.lsc_table.enable_lsc = 0;
    param.vqFaceInfo = {0, faces, orientations};
    cv::RNG rng(7);
    for (const float ev : evs) {
      pixels.emplace_back(48, 64, CV_16UC1);
      rng.fill(pixels.back(), cv::RNG::UNIFORM, 0, 4000);
      _tag_RAWImage f = recordOf(pixels.back());
      f.ev = ev;
      f.shutter = std::exp2(ev) * 32;
      input.push_back(f);
    }
    GlobalCameraMode = 1173;
    GlobalLowTotalGain = 1;
  }

  Status run(ProcessCallback callback = nullptr, void* userData = nullptr) {
    frames = input;
    return preprocess(frames, input, out, 14, 1, tuning, &param, callback, userData,
                      param.camerastate != 3);
  }

  std::vector<cv::Mat> pixels;
  Frames input, frames;
  RunFrames out;
  effect_param tuning;
  DUSKW_Param param;
  OvraRect faces[4] = {};
  int32_t orientations[4] = {};
};

TEST(Preprocess, LaysOutOneFrameOfEachLevel) {
  // Two darkest frames, so that levels would mix if taken by position.
  Burst burst({-4, -4, -2, -2, 0, 0, 0, 0});
  // Total gains that differ from the sensor's, and between the levels; the level of -2 takes half
  // its exposure from the ISP gain.
  for (_tag_RAWImage& f : burst.input) {
    f.ispGain = f.ev == -2 ? 2.5f : 1.25f;
    if (f.ev == -2) f.shutter /= 2;
    f.totalGain = f.ev < 0 ? 40.0f : 10.0f;
  }
  ASSERT_EQ(burst.run(), kOk);
  ASSERT_EQ(burst.out.fnum, 3);
  ASSERT_EQ(burst.out.hdrArray.size(), 3u);
  EXPECT_NEAR(burst.out.hdrArray[0].ev, -4, 0.01);
  EXPECT_NEAR(burst.out.hdrArray[1].ev, -2, 0.01);
  EXPECT_NEAR(burst.out.hdrArray[2].ev, 0, 0.01);
  EXPECT_EQ(burst.out.hdrArray[2].data, burst.out.copies[0].data);
  EXPECT_EQ(burst.out.hdrArray[1].data, burst.out.copies[1].data);
  // The last fusion frame holds the base frame's samples.
  const auto samples = [](const _tag_RAWImage& f) { return cv::Mat(48, 64, CV_16UC1, f.data); };
  EXPECT_EQ(maxDifference(samples(burst.out.hdrArray[2]), samples(burst.out.mfarray[0])), 0);
  // The base frame is reported in the caller's order.
  EXPECT_EQ(burst.input[burst.param.ref_idx].data, burst.out.mfarray[0].data);
  EXPECT_EQ(burst.param.outRect.right, 64);
  EXPECT_EQ(burst.param.outRect.bottom, 48);
  // Without shading the total gain is the sensor's; the tuning takes the brightest frame's.
  for (const _tag_RAWImage& f : burst.frames) {
    EXPECT_EQ(f.sensorGain, f.totalGain);
    EXPECT_EQ(f.ispGain, 1.0f);
  }
  EXPECT_EQ(burst.tuning.mf_noisevar, 30);  // 0.5 x 10 + 25
  EXPECT_NE(burst.out.hdrArray[0].data, burst.out.copies[2].data);

  // The base is the sharpest of the brightest level's first two frames in the sorted order, or of
  // its first three when there are faces: here the two nearest the dark frames are blurred.
  for (const int faceCount : {0, 1}) {
    Burst chosen({-4, -2, 0, 0, 0, 0});
    for (const int i : {2, 3}) cv::GaussianBlur(chosen.pixels[i], chosen.pixels[i], {5, 5}, 2.0);
    chosen.faces[0] = {8, 8, 56, 40};
    chosen.param.vqFaceInfo.lFaceNum = faceCount;
    ASSERT_EQ(chosen.run(), kOk);
    const int base = chosen.param.ref_idx;
    EXPECT_TRUE(faceCount == 1 ? base == 4 : base == 2 || base == 3) << faceCount << ": " << base;
  }

  // Where the darkest frame's colours are corrected apart, in the modes that ask for it, it gets
  // samples of its own too.
  Burst colour({-4, -4, -2, -2, 0, 0, 0, 0});
  colour.param.cameraMode = 325;
  ASSERT_EQ(colour.run(), kOk);
  EXPECT_EQ(colour.out.hdrArray[0].data, colour.out.copies[2].data);
}

TEST(Preprocess, RefusesBurstsThePipelineCannotDevelop) {
  struct Case {
    std::vector<float> evs;
    int state;
    Status expected;
  };
  const Case cases[] = {
      {{-2, -2, 0, 0, 0, 0}, QEN_ZEPHYL_CAMERA_STATE_BRACKETS, kBadArgument},
      {{-2, -2, 0, 0, 0, 0}, QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE, kBadArgument},
      {{-2, -2, 0, 0, 0, 0}, QEN_ZEPHYL_CAMERA_STATE_LINEAR, kOk},
      {{-6, -4, -2, 0, 0, 0}, QEN_ZEPHYL_CAMERA_STATE_BRACKETS, kBadArgument},
      {{-4, -2, -2, 0, 0, 0, 0, 0}, QEN_ZEPHYL_CAMERA_STATE_BRACKETS, kOk},
      {{0, 0, 0, 0, 0, 0}, QEN_ZEPHYL_CAMERA_STATE_BRACKETS, kBadArgument},
  };
  for (const Case& c : cases) {
    Burst burst(c.evs, c.state);
    EXPECT_EQ(burst.run(), c.expected) << c.evs.size() << " frames in state " << c.state;
  }
  // With shading, a black level above 0 and a table that starts above 0; without, black at 0.
  const struct {
    int enabled;
    float first;  // of the table
    int32_t black;
    Status expected;
  } shading[] = {
      {1, 1.0f, 0, kBadArgument},  {1, 0.0f, 64, kBadArgument}, {1, 1.0f, 64, kOk},
      {0, 0.0f, 64, kBadArgument}, {0, 0.0f, 0, kOk},
  };
  for (const auto& c : shading) {
    Burst shaded({-4, -2, 0, 0, 0, 0});
    shaded.param.lsc_table.enable_lsc = c.enabled;
    shaded.param.lsc_table.flscTable[0][0] = c.first;
    for (_tag_RAWImage& f : shaded.input) std::fill_n(f.black_level, 4, c.black);
    EXPECT_EQ(shaded.run(), c.expected) << c.enabled << " " << c.first << " " << c.black;
  }
}

// One camera mode raises every frame's black levels with the lux index; a face that reaches outside
// the frame drops them all.
TEST(Preprocess, LiftsBlackLevelsInOneModeAndDropsFacesOutsideTheFrame) {
  // (L - 400) x 0.08 rounded: 406 gives 0.48, 407 gives 0.56. The brightest frames' lux counts.
  const std::pair<int, int> lifts[] = {{399, 0}, {400, 0}, {406, 0}, {407, 1},
                                       {450, 4}, {499, 8}, {700, 8}};
  for (const auto& [lux, lift] : lifts) {
    Burst burst({-4, -2, 0, 0, 0, 0});
    for (_tag_RAWImage& f : burst.input) f.lux_index = f.ev < 0 ? 700 : lux;
    GlobalCameraMode = 424;
    ASSERT_EQ(burst.run(), kOk);
    for (const _tag_RAWImage& f : burst.frames) {
      EXPECT_EQ(f.black_level[0], lift) << "lux " << lux;
      EXPECT_EQ(f.black_level[3], lift) << "lux " << lux;
    }
  }
  Burst other({-4, -2, 0, 0, 0, 0});
  for (_tag_RAWImage& f : other.input) f.lux_index = 700;
  ASSERT_EQ(other.run(), kOk);
  EXPECT_EQ(other.frames[0].black_level[0], 0);

  // Faces may touch every edge of the 64 x 48 frame; one pixel beyond any drops them all.
  const std::pair<OvraRect, bool> faces[] = {
      {{0, 0, 64, 48}, true},   {{20, 8, 65, 48}, false},  {{20, 8, 64, 49}, false},
      {{-1, 8, 30, 48}, false}, {{20, -1, 30, 40}, false},
  };
  for (const auto& [face, kept] : faces) {
    Burst burst({-4, -2, 0, 0, 0, 0});
    burst.faces[0] = {10, 10, 30, 30};
    burst.faces[1] = face;
    burst.param.vqFaceInfo.lFaceNum = 2;
    ASSERT_EQ(burst.run(), kOk);
    EXPECT_EQ(burst.param.vqFaceInfo.lFaceNum, kept ? 2 : 0)
        << face.left << " " << face.top << " " << face.right << " " << face.bottom;
  }

  // Bad pixels are corrected only when the parameter block asks for it (on the GPU, where there is
  // one).
  for (const int bpc : {0, 1}) {
    if (bpc == 1 && !hasOpenCl()) continue;
    Burst burst({-4, -2, 0, 0, 0, 0});
    burst.pixels[5].setTo(100);
    burst.pixels[5].at<uint16_t>(21, 21) = 3000;
    burst.param.enable_bpc = bpc;
    ASSERT_EQ(burst.run(), kOk);
    EXPECT_EQ(burst.pixels[5].at<uint16_t>(21, 21) == 3000, bpc == 0);
  }
}

TEST(Preprocess, TheFirstCallbackSeesTheBaseFrameAndMayCancel) {
  struct Seen {
    ProcessUserData data;
    int32_t refIdx = -1;
  } seen = {};
  seen.data.lreserved1 = &seen;
  const ProcessCallback callback = [](long, long, void* user) -> long {
    auto* s = static_cast<Seen*>(user);
    s->refIdx = *static_cast<int32_t*>(s->data.lreserved1);
    return 6;
  };
  Burst burst({0, 0, 0, 0, 0, -2, -4});
  EXPECT_EQ(burst.run(callback, &seen), kCancelled);
  EXPECT_EQ(seen.refIdx, burst.param.ref_idx);
  EXPECT_TRUE(burst.out.hdrArray.empty());
  EXPECT_EQ(burst.run(callback, nullptr), kOk);  // without user data it is not called

  // User data without a place for the index is called all the same, and keeps its null.
  struct Counted {
    ProcessUserData data;
    int calls = 0;
  } bare = {};
  const ProcessCallback counting = [](long, long, void* user) -> long {
    ++static_cast<Counted*>(user)->calls;
    return 0;
  };
  EXPECT_EQ(burst.run(counting, &bare), kOk);
  EXPECT_EQ(bare.data.lreserved1, nullptr);
  EXPECT_EQ(bare.calls, 1);
}

// Only a cancel stops the stage at its first callback; any other answer goes on.
TEST(Preprocess, OnlyACancelStopsAtTheFirstCallback) {
  struct Answer {
    ProcessUserData data;
    long answer = 0;
  };
  const ProcessCallback answering = [](long, long, void* user) -> long {
    return static_cast<Answer*>(user)->answer;
  };
  for (const long answer : {0L, 1L, 3L, 5L, 7L, -6L}) {
    Burst burst({-4, -2, 0, 0, 0, 0});
    Answer given = {};
    given.answer = answer;
    EXPECT_EQ(burst.run(answering, &given), kOk) << answer;
    EXPECT_EQ(burst.out.hdrArray.size(), 3u) << answer;
  }
}

// A base frame that the caller names, from index 0 on, is taken whatever its sharpness, when it
// lies in the brightest level; any other is refused.
TEST(Preprocess, TheCallersBaseFrameIsTakenFromTheBrightestLevel) {
  const struct {
    int refIdx;
    Status expected;
  } cases[] = {{0, kOk}, {1, kOk}, {4, kBadArgument}, {6, kBadArgument}};
  for (const auto& c : cases) {
    // Given brightest first, so that the sort puts input frame 0 last of its level.
    Burst burst({0, 0, 0, 0, -2, -4});
    burst.param.ref_idx = c.refIdx;
    EXPECT_EQ(burst.run(), c.expected) << c.refIdx;
    if (c.expected != kOk) continue;
    EXPECT_EQ(burst.out.mfarray[0].data, burst.input[c.refIdx].data) << c.refIdx;
    EXPECT_EQ(burst.param.ref_idx, c.refIdx);
  }
}

// A burst that ends darker than it starts is reversed before the sort, and the base candidates are
// then the brightest frames nearest the second darkest frame in the reversed order: with its -2 EV
// frame in the middle, the order of the candidates, and so who is among the three, turns on it.
TEST(Preprocess, ABurstEndingDarkerIsReversedBeforeTheSort) {
  Burst burst({0, 0, -2, 0, 0, -4});
  const std::pair<int, double> blurs[] = {{0, 0.8}, {1, 2.0}, {3, 1.5}};
  for (const auto& [i, sigma] : blurs) {
    cv::GaussianBlur(burst.pixels[i], burst.pixels[i], {5, 5}, sigma);
  }
  burst.faces[0] = {8, 8, 56, 40};
  burst.param.vqFaceInfo.lFaceNum = 1;
  ASSERT_EQ(burst.run(), kOk);
  // Reversed, the candidates are input frames 3, 1 and 4; in the given order they would be 1, 3
  // and 0.
  EXPECT_EQ(burst.param.ref_idx, 4);
}

// With faces the base is the sharpest of the first three frames of the brightest level, and never
// the fourth, however sharp.
TEST(Preprocess, FacesWidenTheBaseChoiceToThreeFrames) {
  Burst burst({-4, -2, 0, 0, 0, 0});
  const double blurs[] = {2.0, 1.5, 0.6};
  for (int i = 0; i < 3; ++i) {
    cv::GaussianBlur(burst.pixels[2 + i], burst.pixels[2 + i], {5, 5}, blurs[i]);
  }
  burst.faces[0] = {8, 8, 56, 40};
  burst.param.vqFaceInfo.lFaceNum = 1;
  ASSERT_EQ(burst.run(), kOk);
  EXPECT_EQ(burst.param.ref_idx, 4);
}

// The darkest frame's own samples are for the colour correction of the full pipeline alone; the
// single-exposure state does without them.
TEST(Preprocess, TheSingleExposureStateKeepsTheDarkestFramesSamplesShared) {
  Burst burst({-4, -4, -2, -2, 0, 0, 0, 0}, QEN_ZEPHYL_CAMERA_STATE_LINEAR);
  burst.param.cameraMode = 325;
  ASSERT_EQ(burst.run(), kOk);
  ASSERT_EQ(burst.out.hdrArray.size(), 3u);
  EXPECT_TRUE(burst.out.copies[2].empty());
  EXPECT_NE(burst.out.hdrArray[0].data, burst.out.copies[2].data);
}

// In the low-light modes at high gain the merge library merges the dark bracket into its sharpest
// frame, and the merged samples land in the working frame of that level, also when the sharpest
// frame was not the first.
// The camera records of a shot burst: each frame's EV, a shutter that follows it, and the camera's
// gain as both sensor and total gain.
Frames recordsOf(const std::vector<Frame>& burst, const Camera& camera) {
  Frames records;
  for (const Frame& f : burst) {
    _tag_RAWImage record = recordOf(f.raw, camera.depth, camera.pattern);
    record.ev = f.shot.ev;
    record.shutter = 32 * std::exp2(f.shot.ev);
    record.sensorGain = record.totalGain = camera.gain;
    records.push_back(record);
  }
  return records;
}

// Runs the first stage in the low-light mode that merges dark brackets, at the camera's gain.
Status preprocessBracket(const Frames& input, RunFrames& out, DUSKW_Param& param,
                         const Camera& camera) {
  GlobalCameraMode = 1173;
  GlobalLowTotalGain = camera.gain;
  Frames frames = input;
  effect_param tuning;
  const Status status =
      preprocess(frames, input, out, 14, 1, tuning, &param, nullptr, nullptr, true);
  GlobalLowTotalGain = 1;
  return status;
}

TEST(Preprocess, MergesTheDarkBracketIntoItsLevelsFrame) {
  const Scene scene({256, 224});
  const Camera camera{.blackLevel = 0, .gain = 8};
  std::vector<Frame> burst =
      shootBurst(scene, camera, {.evs = {-4, -2, -2, -2, 0, 0, 0, 0}, .reference = 4, .shake = 3});
  Shot blurred = burst[1].shot;  // the first of the bracket, which the selection passes over
  blurred.blur = 2.0f;
  burst[1] = shoot(scene, camera, blurred);
  const cv::Mat noisy = burst[2].raw.clone();
  const cv::Mat clean = shootClean(scene, camera, burst[2].shot).raw;

  DUSKW_Param param;
  param.camerastate = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
  param.ref_idx = -1;
  Frames input = recordsOf(burst, camera);
  for (_tag_RAWImage& record : input) {
    record.awb_gain[0] = camera.whiteBalance[0];
    record.awb_gain[2] = camera.whiteBalance[2];
  }
  RunFrames out;
  ASSERT_EQ(preprocessBracket(input, out, param, camera), kOk);

  // Back at the frames' own depth: quieter on the chart's greys than the sharpest frame alone, and
  // in that frame's place, not the first one's.
  cv::Mat merged;
  cv::Mat(224, 256, CV_16UC1, out.hdrArray[1].data).convertTo(merged, CV_16U, 1.0 / 16);
  double gain = 0;
  for (const Patch& grey : scene.greys) {
    gain += psnr(merged(grey.area), clean(grey.area), 1023) -
            psnr(noisy(grey.area), clean(grey.area), 1023);
  }
  EXPECT_GT(gain / 6, 3.0) << "dB, of 4.8 for three frames";
  const cv::Mat first = shootClean(scene, camera, burst[1].shot).raw;
  EXPECT_GT(psnr(interior(merged, 16), interior(clean, 16), 1023),
            psnr(interior(merged, 16), interior(first, 16), 1023) + 10);
  // The sharpest frame's buffer holds the merge, and the level's frame a copy of all its rows.
  EXPECT_EQ(maxDifference(burst[1].raw, burst[2].raw), 0);
  // The output keeps to what every frame of the bracket covers.
  const OvraRect& r = param.outRect;
  const int area = (r.right - r.left) * (r.bottom - r.top);
  EXPECT_LT(area, 256 * 224);
  EXPECT_GT(area, 256 * 224 * 8 / 10);
}

// A bracket of two is merged as well: the level's frame then matches neither of its two shots.
TEST(Preprocess, MergesABracketOfTwo) {
  const Scene scene({256, 224});
  const Camera camera{.blackLevel = 0, .gain = 8};
  const std::vector<Frame> burst =
      shootBurst(scene, camera, {.evs = {-4, -2, -2, 0, 0, 0, 0, 0}, .reference = 4, .shake = 3});
  DUSKW_Param param;
  param.camerastate = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
  param.ref_idx = -1;
  const Frames input = recordsOf(burst, camera);
  const cv::Mat shots[2] = {burst[1].raw.clone(), burst[2].raw.clone()};
  RunFrames out;
  ASSERT_EQ(preprocessBracket(input, out, param, camera), kOk);
  cv::Mat merged;
  cv::Mat(224, 256, CV_16UC1, out.hdrArray[1].data).convertTo(merged, CV_16U, 1.0 / 16);
  for (const cv::Mat& shot : shots) EXPECT_GT(maxDifference(merged, shot), 0);
}

// The merge library aligns at most 16 frames; a longer bracket is merged from its first 16 rather
// than failing the capture.
TEST(Preprocess, MergesABracketLongerThanTheMergeLibraryAligns) {
  const cv::Size size(256, 224);
  const Camera camera{.blackLevel = 0, .gain = 8};
  std::vector<float> evs(17, -2.0f);
  evs.insert(evs.begin(), -4.0f);
  evs.insert(evs.end(), {0.0f, 0.0f});
  const std::vector<Frame> burst = shootBurst(Scene::textured(size), camera, {.evs = evs});
  DUSKW_Param param;
  param.camerastate = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
  param.ref_idx = -1;
  RunFrames out;
  EXPECT_EQ(preprocessBracket(recordsOf(burst, camera), out, param, camera), kOk);
}

}  // namespace
}  // namespace zephyl::test

namespace zephyl::test {
namespace {

// The burst group is ordered by the distance to the second darkest frame, also when that frame's
// EV is 0 and no frame but the darkest lies below it: the frames just before the one of EV 0 come
// first behind it, and the base is chosen among the first two.
TEST(Preprocess, TheGroupFollowsTheSecondDarkestFrameAtEvZero) {
  Burst burst({-2, 0.2f, 0.2f, 0.2f, 0}, QEN_ZEPHYL_CAMERA_STATE_LINEAR);
  cv::GaussianBlur(burst.pixels[4], burst.pixels[4], {5, 5}, 2.0);
  ASSERT_EQ(burst.run(), kOk);
  ASSERT_EQ(burst.out.mfarray.size(), 4u);
  EXPECT_EQ(burst.out.mfarray[0].data, burst.input[3].data);
  EXPECT_EQ(burst.param.ref_idx, 3);
}

// The dark bracket is merged as if its first frame had no ISP gain: with shading on, where the
// frames keep their ISP gains, a bracket shot with an ISP gain of 4 and a quarter of the shutter
// gives the same merge as one shot with neither, and keeps its gain for the later steps.
TEST(Preprocess, TheDarkBracketMergesWithoutItsIspGain) {
  const Scene scene({256, 224});
  const Camera camera{.blackLevel = 64, .gain = 8};
  const std::vector<Frame> burst =
      shootBurst(scene, camera, {.evs = {-4, -2, -2, 0, 0, 0, 0, 0}, .reference = 4, .shake = 3});
  std::vector<cv::Mat> merges;
  for (const float ispGain : {1.0f, 4.0f}) {
    SCOPED_TRACE(ispGain);
    DUSKW_Param param;
    param.camerastate = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
    param.ref_idx = -1;
    param.lsc_table.enable_lsc = 1;
    for (auto& plane : param.lsc_table.flscTable)
      std::fill(std::begin(plane), std::end(plane), 1.0f);
    std::vector<Frame> shots = burst;  // the stage works in place: each round gets its own pixels
    for (Frame& f : shots) f.raw = f.raw.clone();
    Frames input = recordsOf(shots, camera);
    for (_tag_RAWImage& record : input) {
      std::fill(std::begin(record.black_level), std::end(record.black_level), camera.blackLevel);
      if (record.ev == -2) {
        record.ispGain = ispGain;
        record.shutter /= ispGain;
      }
    }
    RunFrames out;
    ASSERT_EQ(preprocessBracket(input, out, param, camera), kOk);
    EXPECT_EQ(out.hdrArray[1].ispGain, ispGain);
    merges.push_back(cv::Mat(224, 256, CV_16UC1, out.hdrArray[1].data).clone());
  }
  EXPECT_EQ(maxDifference(merges[0], merges[1]), 0);
}

}  // namespace
}  // namespace zephyl::test
