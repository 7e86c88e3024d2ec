#include <gtest/gtest.h>

#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

const std::vector<float> kBracketed = {-4, -2, -2, 0, 0, 0, 0, 0};
constexpr int kReference = 3;  // the first 0 EV frame, which the others are shaken against

struct Shoot {
  cv::Size size = {512, 384};
  Camera camera{.vignetting = 0.5f, .gain = 16};
  std::vector<float> evs = kBracketed;
  int32_t cameraMode = QEN_ZEPHYL_CAMERA_MODE_NIGHT;
  int32_t cameraState = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;
  MovingObject object = {};
  int faces = 0;  // on the houses, each a quarter of the frame's height
  int32_t orientation = 1;
  int32_t rotation = 0;
  int32_t lux = kNightLuxIndex;
};

// One capture of a hand-held burst through the exports, beside the single frame of its reference.
struct Capture {
  explicit Capture(const Shoot& s)
      : setup(s), scene(s.size), library(s.size, s.cameraMode, s.cameraState), night(s.size) {
    burst = shootBurst(scene, s.camera,
                       {.evs = s.evs, .reference = kReference, .shake = 4, .object = s.object});
    for (const Frame& f : burst) {
      raws.push_back(rawInfoOf(s.camera, f.shot.ev));
      raws.back().lLuxIndex = s.lux;
    }
  }

  int64_t develop() {
    if (const int64_t r = QEN_ZEPHYL_PreProcess(library.handle)) return r;
    const int count = static_cast<int>(burst.size());
    for (int i = 0; i < count; ++i) {
      const InputInfo input = inputInfoOf(burst[i], i, count);
      if (const int64_t r = QEN_ZEPHYL_AddOneInputInfo(library.handle, &raws[i], &input)) return r;
    }
    const CameraInfo camera = {nullptr};
    std::vector<OvraRect> rects;
    for (int i = 0; i < setup.faces; ++i) {
      const int side = setup.size.height / 4, left = i * setup.size.width / 4;
      rects.push_back({left, side / 2, left + side, side / 2 + side});
    }
    const SrcFaceInfo faces = {setup.faces, rects.data(), setup.orientation};
    // The first callback hands over the base frame the capture chose.
    seen.data.lreserved1 = &seen;
    const ProcessCallback callback = [](long, long, void* user) -> long {
      auto* s = static_cast<Seen*>(user);
      if (s->data.lreserved1 != s) s->base = *static_cast<int32_t*>(s->data.lreserved1);
      return 0;
    };
    return QEN_ZEPHYL_Process(library.handle, setup.faces ? &faces : nullptr, &camera,
                              night.record(), nullptr, 0, rect, callback, &seen, 0, setup.rotation,
                              -1);
  }

  // The base frame the capture chose (the reference before a capture), through the single-frame
  // export.
  OutputImage single() const {
    const int base = seen.base >= 0 ? seen.base : kReference;
    OutputImage out(setup.size);
    EXPECT_EQ(library.correct(shoot(scene, setup.camera, burst[base].shot), raws[base], out), 0);
    return out;
  }

  Shoot setup;
  Scene scene;
  Library library;
  std::vector<Frame> burst;
  std::vector<RawInfo> raws;
  OutputImage night;
  int32_t rect[4] = {};
  struct Seen {
    ProcessUserData data = {};
    int32_t base = -1;
  } seen;
};

double relativeNoise(const cv::Mat& luma, const cv::Rect& area) {
  cv::Mat patch, smooth;
  luma(area).convertTo(patch, CV_32F);
  cv::GaussianBlur(patch, smooth, {0, 0}, 3);
  cv::Scalar mean, deviation;
  cv::meanStdDev(patch - smooth, mean, deviation);
  return deviation[0] / std::max(cv::mean(patch)[0], 1.0);
}

// Where the luma of a row crosses the middle between its two sides.
double edgeColumn(const cv::Mat& luma, const cv::Rect& edge) {
  cv::Mat row;
  cv::reduce(luma(edge), row, 0, cv::REDUCE_AVG, CV_32F);
  const float low = row.at<float>(0), high = row.at<float>(row.cols - 1);
  for (int x = 1; x < row.cols; ++x) {
    const float half = (low + high) / 2;
    if ((row.at<float>(x - 1) - half) * (row.at<float>(x) - half) <= 0) return x;
  }
  return -1;
}

TEST(Capture, DevelopsAHandHeldBracketedBurst) {
  if (!hasOpenCl()) GTEST_SKIP();
  Shoot setup;
  setup.object = {.area = {420, 340, 40, 30}, .step = {-10, 0}};
  Capture capture(setup);
  ASSERT_EQ(capture.develop(), 0);
  const OutputImage single = capture.single();
  const cv::Mat night = capture.night.bgr();

  // Less noise in the flat areas, with grey kept grey.
  for (const Patch& patch : capture.scene.greys) {
    if (patch.bgr[1] < 0.04f) continue;
    SCOPED_TRACE(testing::Message() << "grey " << patch.bgr[1]);
    const double ours = relativeNoise(capture.night.luma, patch.area);
    const double theirs = relativeNoise(single.luma, patch.area);
    // On patches this small, one capture's figure moves by about a quarter with the noise's seed.
    std::printf("grey %.2f: flat-area noise %.3f of the single frame's\n", patch.bgr[1],
                ours / theirs);
    // Five frames fused give about the square root of five; the neural denoisers do the rest
    // where the handle holds them.
    EXPECT_LE(ours, theirs * (patch.bgr[1] < 0.5f ? 0.55 : 1.0));
    const cv::Scalar mean = cv::mean(night(patch.area));
    EXPECT_NEAR(mean[0], mean[1], 0.06 * mean[1] + 4);
    EXPECT_NEAR(mean[2], mean[1], 0.06 * mean[1] + 4);
  }
  // The clipped sign shows its stripes again.
  const cv::Rect sign = capture.scene.highlight;
  cv::Scalar mean, ours, theirs;
  cv::meanStdDev(capture.night.luma(sign), mean, ours);
  cv::meanStdDev(single.luma(sign), mean, theirs);
  EXPECT_GT(ours[0], theirs[0] + 20);
  // The edge stays where it was, and as steep.
  EXPECT_NEAR(edgeColumn(capture.night.luma, capture.scene.edge),
              edgeColumn(single.luma, capture.scene.edge), 1);
  // The moving object shows where the reference has it, and nowhere on its path: there the picture
  // is that of the same burst without it.
  Shoot still = setup;
  still.object = {};
  Capture empty(still);
  ASSERT_EQ(empty.develop(), 0);
  const cv::Rect object = setup.object.area;
  const cv::Rect path = object - cv::Point(2 * object.width, 0);
  const auto meanAt = [](const OutputImage& image, cv::Rect area) {
    return cv::mean(image.luma(area))[0];
  };
  EXPECT_GT(std::abs(meanAt(capture.night, object) - meanAt(empty.night, object)), 100);
  EXPECT_NEAR(meanAt(capture.night, object), meanAt(single, object), 30);
  EXPECT_NEAR(meanAt(capture.night, path), meanAt(empty.night, path), 8);
  // The rectangle is what every frame covers.
  EXPECT_GT(capture.rect[0], 0);
  EXPECT_LT(capture.rect[2], setup.size.width);
}

// A sound picture for every way a burst can come: near the single frame in the mean, and neutral.
TEST(Capture, DevelopsEveryKindOfBurst) {
  if (!hasOpenCl()) GTEST_SKIP();
  struct Case {
    const char* what;
    void (*change)(Shoot&);
  };
  std::vector<float> twenty(20, 0.0f);
  twenty[0] = -4;
  twenty[1] = twenty[2] = -2;
  static std::vector<float> sTwenty = twenty;
  const Case cases[] = {
      {"RGGB 10 bits", [](Shoot&) {}},
      {"GRBG 12 bits", [](Shoot& s) { s.camera.pattern = QBP_GRBG, s.camera.depth = 12; }},
      {"GBRG 14 bits", [](Shoot& s) { s.camera.pattern = QBP_GBRG, s.camera.depth = 14; }},
      {"BGGR", [](Shoot& s) { s.camera.pattern = QBP_BGGR; }},
      {"six frames", [](Shoot& s) { s.evs = {-4, -2, 0, 0, 0, 0}; }},
      {"twenty frames", [](Shoot& s) { s.evs = sTwenty; }},
      {"single exposure",
       [](Shoot& s) {
         s.cameraState = QEN_ZEPHYL_CAMERA_STATE_LINEAR;
         s.evs = {-2, -2, 0, 0, 0, 0, 0};
       }},
      {"single exposure, three levels",
       [](Shoot& s) { s.cameraState = QEN_ZEPHYL_CAMERA_STATE_LINEAR; }},
      {"single exposure, light",
       [](Shoot& s) {
         s.cameraState = QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE;
         s.evs = {-2, -2, 0, 0, 0, 0, 0};
       }},
      {"camera mode 1173, whose dark bracket the merge library takes at this gain",
       [](Shoot& s) {
         s.cameraMode = 1173, s.size = {256, 224};
       }},
      {"camera mode 424", [](Shoot& s) { s.cameraMode = 424; }},
      {"camera mode 488", [](Shoot& s) { s.cameraMode = 488; }},
      {"camera mode 1431", [](Shoot& s) { s.cameraMode = 1431; }},
      {"camera mode 427", [](Shoot& s) { s.cameraMode = 427; }},
      {"camera mode 9476", [](Shoot& s) { s.cameraMode = 9476; }},
      {"one face upright", [](Shoot& s) { s.faces = 1; }},
      {"two faces turned", [](Shoot& s) { s.faces = 2, s.orientation = 2, s.rotation = 90; }},
      {"three faces upside down",
       [](Shoot& s) { s.faces = 3, s.orientation = 4, s.rotation = 180; }},
      {"four faces turned back",
       [](Shoot& s) { s.faces = 4, s.orientation = 8, s.rotation = 270; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shoot setup{.size = {256, 192}};
    c.change(setup);
    Capture capture(setup);
    ASSERT_EQ(capture.develop(), 0);
    const OutputImage single = capture.single();
    const cv::Mat night = capture.night.bgr();
    EXPECT_FALSE(capture.night.isUntouched());
    // The single-exposure blend lifts the shadows further than the bracketed fusion.
    const double brightening = cv::mean(capture.night.luma)[0] / cv::mean(single.luma)[0];
    EXPECT_GT(brightening, 0.8);
    EXPECT_LT(brightening, setup.cameraState == QEN_ZEPHYL_CAMERA_STATE_BRACKETS ? 1.3 : 1.9);
    const Patch& grey = capture.scene.greys[4];
    const cv::Scalar mean = cv::mean(night(grey.area));
    EXPECT_NEAR(mean[0], mean[1], 0.08 * mean[1] + 6);
    EXPECT_NEAR(mean[2], mean[1], 0.08 * mean[1] + 6);
  }
}

// What every capture of the street must show beside the single frame of its base: only values
// a display can take, the same scene in the same place, its level within `highestLift` of the
// single frame's, grey kept neutral and the chart's edge where it was.
void expectSound(const Capture& capture, double highestLift) {
  const OutputImage single = capture.single();
  double largest = 0;
  cv::minMaxLoc(capture.night.luma, nullptr, &largest);
  EXPECT_LE(largest, 1023);
  cv::minMaxLoc(capture.night.chroma.reshape(1), nullptr, &largest);
  EXPECT_LE(largest, 1023);
  cv::Mat ours, theirs, likeness;
  capture.night.luma.convertTo(ours, CV_32F);
  single.luma.convertTo(theirs, CV_32F);
  cv::matchTemplate(ours, theirs, likeness, cv::TM_CCOEFF_NORMED);
  EXPECT_GT(likeness.at<float>(0, 0), 0.8f);
  const double brightening = cv::mean(capture.night.luma)[0] / cv::mean(single.luma)[0];
  EXPECT_GT(brightening, 0.8);
  EXPECT_LT(brightening, highestLift);
  const cv::Mat night = capture.night.bgr();
  for (const Patch& grey : capture.scene.greys) {
    if (grey.bgr[1] < 0.08f) continue;
    const cv::Scalar mean = cv::mean(night(grey.area));
    EXPECT_NEAR(mean[0], mean[1], 0.08 * mean[1] + 6) << "grey " << grey.bgr[1];
    EXPECT_NEAR(mean[2], mean[1], 0.08 * mean[1] + 6) << "grey " << grey.bgr[1];
  }
  EXPECT_NEAR(edgeColumn(capture.night.luma, capture.scene.edge),
              edgeColumn(single.luma, capture.scene.edge), 1.5);
}

// One to four faces at every turn of the device, a camera mode from each of the rule tables not
// taken above, and hard copies of other kinds of capture, each a sound picture.
TEST(Capture, DevelopsEveryTurnModeAndCopy) {
  if (!hasOpenCl()) GTEST_SKIP();
  struct Case {
    std::string what;
    Shoot setup;
    bool hardCopy = false;
  };
  std::vector<Case> cases;
  const std::pair<int32_t, int32_t> turns[] = {{1, 0}, {2, 90}, {4, 180}, {8, 270}};
  for (int turn = 0; turn < 4; ++turn) {
    const auto [code, degrees] = turns[turn];
    for (int faces = 1; faces <= 4; ++faces) {
      if (faces == turn + 1) continue;  // among every kind of burst above
      cases.push_back(
          {std::to_string(faces) + " faces at " + std::to_string(degrees),
           {.size = {256, 192}, .faces = faces, .orientation = code, .rotation = degrees}});
    }
  }
  // Orientations given in degrees are taken as they are.
  cases.push_back({"a face at 90 degrees given as such",
                   {.size = {256, 192}, .faces = 1, .orientation = 90, .rotation = 90}});
  const std::pair<int32_t, const char*> modes[] = {
      {418, "a third of the sensor gain for the fusion below lux 400, purple fringes by gain"},
      {479, "a hard portrait without the ghosts' portrait refinement"},
      {484, "ghosts on a pyramid, purple fringes by offset"},
      {495, "the portrait thumbnail lifted from the brighter level"},
      {1175, "the low-light merge, and its purple-fringe rule"},
      {1391, "shadow offsets that follow the total gain"},
      {8201, "the strong wavelet denoise, and dark frames compared down to -6 EV"},
      {12309, "shadow offsets that follow the lux index"},
      {325, "highlights held down, a white balance of the darkest bracket's own"},
      {391, "colour taken away in the dark"},
  };
  for (const auto& [mode, rule] : modes) {
    Shoot setup{.size = {256, 224}, .cameraMode = mode, .lux = 380};
    if (mode == 479 || mode == 495) setup.faces = 1;
    cases.push_back({"camera mode " + std::to_string(mode) + ": " + rule, setup});
  }
  cases.push_back({"hard copy, single exposure",
                   {.size = {256, 192}, .cameraState = QEN_ZEPHYL_CAMERA_STATE_LINEAR},
                   true});
  cases.push_back({"hard copy, two faces turned",
                   {.size = {256, 192}, .faces = 2, .orientation = 2, .rotation = 90},
                   true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Capture capture(c.setup);
    ASSERT_EQ(capture.develop(), 0);
    // The single-exposure blend lifts the shadows further, and so does the portrait mask, which
    // on this scene is nowhere quite zero.
    const double lift = c.setup.cameraState != QEN_ZEPHYL_CAMERA_STATE_BRACKETS ? 1.9
                        : c.setup.faces                                         ? 1.45
                                                                                : 1.3;
    expectSound(capture, lift);
    if (c.hardCopy) {
      const ScopedProperty hardCopy("vendor.quendra.zephyl_isHardCopy", "1");
      Capture copied(c.setup);
      ASSERT_EQ(copied.develop(), 0);
      EXPECT_TRUE(copied.night == capture.night);
    }
  }
}

// Sides that are not multiples of the blocks and thumbnails, down to the smallest frames taken: 64
// where each dark level holds one frame, 146 where the tile fusion merges a dark bracket of two.
// Below that, such a burst is refused before any buffer changes.
TEST(Capture, DevelopsFramesOfAnyEvenSize) {
  if (!hasOpenCl()) GTEST_SKIP();
  const std::vector<float> single = {-4, -2, 0, 0, 0, 0};
  struct Developed {
    cv::Size size;
    std::vector<float> evs;
    int32_t cameraMode = QEN_ZEPHYL_CAMERA_MODE_NIGHT;
  };
  const Developed developed[] = {{{64, 64}, single},
                                 {{130, 98}, single},
                                 {{146, 146}, kBracketed},
                                 // No dark bracket for the merge library to take.
                                 {{64, 64}, single, 1173}};
  for (const auto& [size, evs, mode] : developed) {
    SCOPED_TRACE(testing::Message() << size << ", " << evs.size() << " frames, mode " << mode);
    Capture capture(Shoot{.size = size, .evs = evs, .cameraMode = mode});
    ASSERT_EQ(capture.develop(), 0);
    EXPECT_NEAR(cv::mean(capture.night.luma)[0], cv::mean(capture.single().luma)[0], 80);
  }
  for (const cv::Size size : {cv::Size(64, 64), cv::Size(256, 144), cv::Size(144, 256)}) {
    SCOPED_TRACE(testing::Message() << size << " with a dark bracket of two");
    Capture capture(Shoot{.size = size});
    std::vector<cv::Mat> before;
    for (const Frame& f : capture.burst) before.push_back(f.raw.clone());
    EXPECT_EQ(capture.develop(), QEN_ZEPHYL_ERR_ARGUMENT);
    EXPECT_TRUE(capture.night.isUntouched());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(cv::norm(before[i], capture.burst[i].raw, cv::NORM_INF), 0) << "frame " << i;
    }
  }
}

// A face orientation that the portrait segmenter cannot turn its input by is refused before any
// buffer changes; faces that lie partly outside the frame are dropped, and with them the question.
TEST(Capture, RefusesFaceOrientationsItCannotFollow) {
  if (!hasOpenCl()) GTEST_SKIP();
  for (const int32_t orientation : {3, 45, 450, -90}) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation);
    Capture capture(Shoot{.size = {256, 192}, .faces = 2, .orientation = orientation});
    std::vector<cv::Mat> before;
    for (const Frame& f : capture.burst) before.push_back(f.raw.clone());
    EXPECT_EQ(capture.develop(), QEN_ZEPHYL_ERR_ARGUMENT);
    EXPECT_TRUE(capture.night.isUntouched());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(cv::norm(before[i], capture.burst[i].raw, cv::NORM_INF), 0) << "frame " << i;
    }
  }
  // Four faces side by side reach beyond a frame this narrow.
  Capture outside(Shoot{.size = {224, 256}, .faces = 4, .orientation = 3});
  EXPECT_EQ(outside.develop(), 0);
}

// The base frame named before the capture is the one the capture takes.
TEST(Capture, TakesTheBaseFrameNamedBeforehand) {
  if (!hasOpenCl()) GTEST_SKIP();
  Shoot setup{.size = {256, 192}};
  Capture capture(setup);
  capture.burst[kReference].shot.blur = 1.5f;  // the nearest 0 EV frame is not the sharpest
  capture.burst[kReference] = shoot(capture.scene, setup.camera, capture.burst[kReference].shot);
  InputInfo all = {};
  all.ImgNum = static_cast<int>(capture.burst.size());
  for (int i = 0; i < all.ImgNum; ++i) {
    all.InputImages[i] = capture.burst[i].image();
    all.InputImagesEV[i] = capture.burst[i].shot.ev;
    all.i32InputFd[i] = -1;
  }
  const SrcFaceInfo noFaces = {};
  int32_t chosen = -1;
  ASSERT_EQ(QEN_ZEPHYL_GetBaseFrameIndexV3(&all, capture.raws.data(), &noFaces, 0, 0, &chosen, 0,
                                           setup.cameraMode, setup.cameraState, nullptr, nullptr,
                                           nullptr),
            0);
  EXPECT_EQ(chosen, kReference + 1);

  struct Seen {
    ProcessUserData data = {};
    int32_t base = -1;
  } seen;
  seen.data.lreserved1 = &seen;
  const ProcessCallback callback = [](long, long, void* user) -> long {
    auto* s = static_cast<Seen*>(user);
    if (s->data.lreserved1 != s) s->base = *static_cast<int32_t*>(s->data.lreserved1);
    return 0;
  };
  ASSERT_EQ(QEN_ZEPHYL_PreProcess(capture.library.handle), 0);
  const int count = static_cast<int>(capture.burst.size());
  for (int i = 0; i < count; ++i) {
    const InputInfo input = inputInfoOf(capture.burst[i], i, count);
    ASSERT_EQ(QEN_ZEPHYL_AddOneInputInfo(capture.library.handle, &capture.raws[i], &input), 0);
  }
  const CameraInfo camera = {nullptr};
  ASSERT_EQ(QEN_ZEPHYL_Process(capture.library.handle, nullptr, &camera, capture.night.record(),
                               nullptr, 0, capture.rect, callback, &seen, 0, 0, -1),
            0);
  EXPECT_EQ(seen.base, chosen);
}

TEST(Capture, HardCopiesGiveTheSamePicture) {
  if (!hasOpenCl()) GTEST_SKIP();
  Shoot setup{.size = {256, 192}};
  Capture normal(setup);
  ASSERT_EQ(normal.develop(), 0);
  const ScopedProperty hardCopy("vendor.quendra.zephyl_isHardCopy", "1");
  Capture copied(setup);
  ASSERT_EQ(copied.develop(), 0);
  EXPECT_TRUE(normal.night == copied.night);
  // A buffer of 288 x 256 ends in 8 rows of padding, which the copies leave out.
  Capture padded(Shoot{.size = {288, 256}});
  ASSERT_EQ(padded.develop(), 0);
  EXPECT_NE(padded.night.luma.at<uint16_t>(247, 100), OutputImage::kUnwritten);
  EXPECT_EQ(padded.night.luma.at<uint16_t>(248, 100), OutputImage::kUnwritten);
  // Frames of 96 x 126 into an output of 96 x 128, whose copy the padding rule alone would cut to
  // 120 rows: the copy keeps every row that the frames fill, packed or with wide rows.
  for (const int padding : {0, 160}) {
    SCOPED_TRACE(padding);
    Capture uneven(Shoot{.size = {96, 126}, .evs = {-4, -2, 0, 0, 0, 0}});
    uneven.night = OutputImage({96, 128}, padding);
    ASSERT_EQ(uneven.develop(), 0);
    EXPECT_EQ(cv::countNonZero(uneven.night.luma.rowRange(0, 126) == OutputImage::kUnwritten), 0);
  }
  // The copies are gone after the capture: a second one without new frames is refused.
  const CameraInfo camera = {nullptr};
  EXPECT_EQ(QEN_ZEPHYL_Process(copied.library.handle, nullptr, &camera, copied.night.record(),
                               nullptr, 0, copied.rect, nullptr, nullptr, 0, 0, -1),
            QEN_ZEPHYL_ERR_ARGUMENT);
}

}  // namespace
}  // namespace zephyl::test
