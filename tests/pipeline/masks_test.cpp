#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "imgcore/curves.h"
#include "imgcore/mask_morphology.h"
#include "pipeline/frames.h"
#include "pipeline/masks.h"
#include "raw/previews.h"
#include "runstate/globals.h"
#include "runstate/parameters.h"
#include "support/environment.h"
#include "support/pictures.h"
#include "support/platform_spy.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(256, 192);

// Two exposure levels of a scene, darkest first as the run driver lists them, with the working
// object over them.
struct Levels {
  Levels() {
    const Camera camera{.blackLevel = 0, .gain = 4};
    burst = shootBurst(Scene(kSize), camera, {.evs = {-2, 0}, .reference = 1});
    for (const Frame& f : burst) {
      frames.push_back(recordOf(f.raw, camera.depth, camera.pattern));
      frames.back().ev = f.shot.ev;
    }
  }
  RAW_HDR hdr() const { return RAW_HDR(frames, 2, 1, 1, nullptr, 2, 0, &tuning); }

  std::vector<Frame> burst;
  Frames frames;
  effect_param tuning;
};

// Faces side by side along the top of the frame, a quarter of its height each.
struct Faces {
  Faces(int count, int32_t code) {
    for (int i = 0; i < count; ++i) {
      const int side = kSize.height / 4, left = 8 + i * kSize.width / 4;
      rects[i] = {left, 8, left + side, 8 + side};
      orientations[i] = code;
    }
    info = {count, rects, orientations};
  }
  OvraRect rects[4] = {};
  int32_t orientations[4] = {};
  faceInfo info;
};

// Sets the pipeline parameters that the sky step reads, and puts the old ones back.
struct SkyParameters {
  explicit SkyParameters(int rotation) : oldParam(GlobalDwaramVoid), oldRotation(GlobalRotation) {
    param.enable_skyseg = 1;
    GlobalDwaramVoid = &param;
    GlobalRotation = rotation;
  }
  ~SkyParameters() {
    GlobalDwaramVoid = oldParam;
    GlobalRotation = oldRotation;
  }
  DUSKW_Param param;
  DUSKW_Param* oldParam;
  int oldRotation;
};

// From one to four faces at each orientation: both masks are 8-bit at the thumbnail's size, the
// orientations are handed on as angles, and the face mask stays clear of the bottom of the frame,
// where no face is.
TEST(Masks, MakesPortraitAndFaceMasksForEveryOrientation) {
  if (!hasOpenCl()) GTEST_SKIP();
  const Levels levels;
  const struct {
    int32_t code, angle;
  } orientations[] = {{1, 0}, {2, 90}, {4, 180}, {8, 270}, {90, 90}};
  for (int count = 1; count <= 4; ++count) {
    for (const auto& o : orientations) {
      SCOPED_TRACE(testing::Message() << count << " faces, code " << o.code);
      RAW_HDR hdr = levels.hdr();
      Faces faces(count, o.code);
      Frames hdrArray = levels.frames;
      zvk::Mat portrait, face;
      ASSERT_EQ(getportraitmask(hdr, hdrArray, portrait, face, &faces.info, 2), 0);
      for (const zvk::Mat* mask : {&portrait, &face}) {
        EXPECT_EQ(mask->type(), zvk::k8UC1);
        EXPECT_EQ(mask->rows, kSize.height / 4);
        EXPECT_EQ(mask->cols, kSize.width / 4);
      }
      for (int i = 0; i < count; ++i) EXPECT_EQ(faces.orientations[i], o.angle);
      const cv::Mat faceView = zvk::cvView(face);
      EXPECT_EQ(cv::countNonZero(faceView.rowRange(faceView.rows - 8, faceView.rows)), 0);
    }
  }
}

// The camera mode that brightens the next level into the ghosts of the reference's thumbnail, and
// one that hardens the portrait, both give masks of the thumbnail's size; the hard portrait is
// all but binary where the soft one is not.
TEST(Masks, FollowsTheCameraModesRules) {
  if (!hasOpenCl()) GTEST_SKIP();
  const Levels levels;
  const int32_t oldMode = GlobalCameraMode;
  const auto portraitIn = [&](int32_t mode) {
    GlobalCameraMode = mode;
    RAW_HDR hdr = levels.hdr();
    hdr.ghost_mask.create(kSize.height / 4, kSize.width / 4, zvk::k8UC1);
    hdr.hl_ghost.create(kSize.height / 4, kSize.width / 4, zvk::k8UC1);
    zvk::cvView(hdr.ghost_mask).setTo(0);
    zvk::cvView(hdr.ghost_mask)(cv::Rect(0, 0, 32, 24)).setTo(255);
    zvk::cvView(hdr.hl_ghost).setTo(0);
    Faces faces(1, 1);
    Frames hdrArray = levels.frames;
    zvk::Mat portrait, face;
    EXPECT_EQ(getportraitmask(hdr, hdrArray, portrait, face, &faces.info, 2), 0);
    EXPECT_EQ(face.size(), portrait.size());
    return portrait;
  };
  const auto midtones = [](const zvk::Mat& mask) {
    const cv::Mat view = zvk::cvView(mask);
    return cv::countNonZero((view > 8) & (view < 247));
  };
  const zvk::Mat soft = portraitIn(0), lifted = portraitIn(495), hard = portraitIn(479);
  GlobalCameraMode = oldMode;
  for (const zvk::Mat* mask : {&soft, &lifted, &hard}) {
    EXPECT_EQ(mask->rows, kSize.height / 4);
    EXPECT_EQ(mask->cols, kSize.width / 4);
  }
  EXPECT_LT(midtones(hard), midtones(soft) / 2) << midtones(soft);
}

TEST(Masks, MakesNoMasksWithoutFaces) {
  const Levels levels;
  RAW_HDR hdr = levels.hdr();
  Faces faces(0, 4);
  Frames hdrArray = levels.frames;
  zvk::Mat portrait, face;
  EXPECT_EQ(getportraitmask(hdr, hdrArray, portrait, face, &faces.info, 2), 0);
  EXPECT_TRUE(portrait.empty());
  EXPECT_TRUE(face.empty());
}

// The face mask takes every face at least four pixels a side, wherever it lies against the
// thumbnail's grid, and leaves out a smaller one, even one that would still cover a pixel there.
TEST(Masks, LeavesOutOnlyFacesSmallerThanFourPixels) {
  const zvk::Mat thumb(48, 64, zvk::k8UC3);
  cv::Mat view = zvk::cvView(thumb);
  view.setTo(cv::Scalar(90, 120, 160));
  struct Case {
    OvraRect face;
    bool used;
  };
  const Case cases[] = {{{100, 80, 104, 84}, true},   {{103, 83, 107, 87}, true},
                        {{100, 80, 140, 120}, true},  {{100, 80, 103, 83}, false},
                        {{101, 81, 104, 84}, false},  {{100, 80, 104, 83}, false},
                        {{100, 80, 103, 120}, false}, {{102, 82, 103, 83}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "face " << c.face.left << ", " << c.face.top << ", "
                                    << c.face.right << ", " << c.face.bottom);
    OvraRect rect = c.face;
    int32_t orientation = 0;
    faceInfo info = {1, &rect, &orientation};
    zvk::Mat thumbCopy = thumb;
    zvk::Mat mask;
    ASSERT_EQ(get_face_mask(thumbCopy, mask, &info), 0);
    ASSERT_EQ(mask.rows, thumb.rows);
    ASSERT_EQ(mask.cols, thumb.cols);
    EXPECT_EQ(cv::countNonZero(zvk::cvView(mask)) > 0, c.used);
  }
}

// Any memory the modules are refused ends the step with their code, and leaves nothing behind.
TEST(Masks, ReturnsTheModulesFailures) {
  if (!hasOpenCl()) GTEST_SKIP();
  const Levels levels;
  int calls = 0;
  {
    RAW_HDR hdr = levels.hdr();
    Faces faces(2, 1);
    Frames hdrArray = levels.frames;
    zvk::Mat portrait, face;
    const PlatformSpy spy;
    ASSERT_EQ(getportraitmask(hdr, hdrArray, portrait, face, &faces.info, 2), 0);
    calls = static_cast<int>(spy.calls(Service::kMemAlloc).size());
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  ASSERT_GT(calls, 0);
  for (const int failing : {0, calls / 2, calls - 1}) {
    SCOPED_TRACE(testing::Message() << "allocation " << failing << " of " << calls);
    RAW_HDR hdr = levels.hdr();
    Faces faces(2, 1);
    Frames hdrArray = levels.frames;
    zvk::Mat portrait, face;
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc, failing);
    EXPECT_NE(getportraitmask(hdr, hdrArray, portrait, face, &faces.info, 2), 0);
    EXPECT_EQ(spy.failedCalls(), 1);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
}

// Dark sky weighs 166 once it covers 2 % of the picture, and is smoothed; on 1 % it weighs nothing.
TEST(Masks, WeighsTheSkyOnlyWhereThereIsEnough) {
  const Levels levels;
  const cv::Size thumb(100, 100);
  for (const int skyRows : {5, 10}) {
    SCOPED_TRACE(testing::Message() << skyRows * 20 << " sky pixels");
    RAW_HDR hdr = levels.hdr();
    hdr.thumb_grays.assign(2, zvk::Mat(thumb.height, thumb.width, zvk::k8UC1));
    zvk::cvView(hdr.thumb_grays[1]).setTo(48);  // the brightest grey of full weight
    hdr.sky_mask.create(thumb.height, thumb.width, zvk::k8UC1);
    cv::Mat labels = zvk::cvView(hdr.sky_mask);
    labels.setTo(0);
    labels(cv::Rect(40, 40, 20, skyRows)).setTo(11);
    get_sky_weight(hdr);
    const cv::Mat weight = zvk::cvView(hdr.sky_weight);
    ASSERT_EQ(weight.size(), thumb);
    if (skyRows == 5) {
      EXPECT_EQ(cv::countNonZero(weight), 0);
    } else {
      EXPECT_EQ(weight.at<uint8_t>(44, 50), 166);  // the window lies inside the sky
      EXPECT_EQ(weight.at<uint8_t>(10, 10), 0);
      EXPECT_GT(weight.at<uint8_t>(40, 40), 0);  // a softened corner
      EXPECT_LT(weight.at<uint8_t>(40, 40), 166);
    }
  }
}

// The segmenter labels a thumbnail whose width is no multiple of 4 into a mask of its size; a
// device turned by 45 degrees gets no segmentation and no weight; a segmenter failure is returned.
TEST(Masks, SegmentsTheSkyOfUprightAndQuarterTurnedDevices) {
  if (!hasOpenCl()) GTEST_SKIP();
  const Levels levels;
  const auto thumbnail = [](cv::Size size) {
    zvk::Mat bgr(size.height, size.width, zvk::k8UC3);
    cv::Mat view = zvk::cvView(bgr);
    view.rowRange(0, size.height / 2).setTo(cv::Scalar(200, 140, 90));
    view.rowRange(size.height / 2, size.height).setTo(cv::Scalar(30, 50, 40));
    return bgr;
  };
  for (const int rotation : {0, 90, 45}) {
    SCOPED_TRACE(testing::Message() << "rotation " << rotation);
    const SkyParameters sky(rotation);
    RAW_HDR hdr = levels.hdr();
    hdr.ref_thumb_bgr = thumbnail({386, 390});
    hdr.thumb_grays.assign(2, zvk::Mat(390, 386, zvk::k8UC1));
    zvk::cvView(hdr.thumb_grays[1]).setTo(40);
    const PlatformSpy spy;
    ASSERT_EQ(get_sky_mask(hdr), 0);
    EXPECT_EQ(spy.liveBlocks(), 0);
    if (rotation == 45) {
      EXPECT_TRUE(hdr.sky_mask.empty());
      EXPECT_TRUE(hdr.sky_weight.empty());
      continue;
    }
    const cv::Mat labels = zvk::cvView(hdr.sky_mask);
    EXPECT_EQ(labels.size(), cv::Size(386, 390));
    EXPECT_EQ(cv::countNonZero((labels != 0) & (labels != 11)), 0);
    EXPECT_EQ(zvk::cvView(hdr.sky_weight).size(), cv::Size(386, 390));
  }
  const SkyParameters sky(0);
  RAW_HDR hdr = levels.hdr();
  hdr.ref_thumb_bgr = thumbnail({200, 200});  // smaller than the network
  const PlatformSpy spy;
  EXPECT_EQ(get_sky_mask(hdr), kBadArgument);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

// A square mask turned by quarter turns counter-clockwise; any other angle leaves it.
TEST(Masks, RotatesBySquareQuarterTurns) {
  const struct {
    int angle;
    std::array<uint8_t, 9> expected;
  } cases[] = {{90, {2, 5, 8, 1, 4, 7, 0, 3, 6}},
               {180, {8, 7, 6, 5, 4, 3, 2, 1, 0}},
               {270, {6, 3, 0, 7, 4, 1, 8, 5, 2}},
               {45, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
               {0, {0, 1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const auto& c : cases) {
    std::array<uint8_t, 9> mask = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    rotate_mask(mask.data(), 3, 3, c.angle);
    EXPECT_EQ(mask, c.expected) << c.angle;
  }
}

// Without a portrait the highlight ghost is left as it was, not even smoothed.
TEST(Masks, AnEmptyPortraitLeavesTheHighlightGhost) {
  cv::Mat ghost(8, 8, CV_8UC1, cv::Scalar(0));
  ghost.at<uint8_t>(3, 3) = 255;
  zvk::Mat hl = zvk::zvkView(ghost), none;
  RefineHLGhostInPortraitCase(none, hl);
  EXPECT_EQ(cv::countNonZero(ghost), 1);
  EXPECT_EQ(ghost.at<uint8_t>(3, 3), 255);
}

// The hard portrait of the modes that want it: cut above 128, eroded by one pixel and smoothed
// over 5 x 5.
TEST(Masks, HardensThePortraitOnlyInItsModes) {
  for (const int32_t mode : {479, 488, 511, 1493, 9476, 12309, 12314, 12329}) {
    EXPECT_TRUE(hardensPortrait(mode)) << mode;
  }
  for (const int32_t mode : {0, 424, 478, 495, 9475, 12310})
    EXPECT_FALSE(hardensPortrait(mode)) << mode;

  cv::Mat_<uint8_t> soft(20, 24);
  for (int y = 0; y < soft.rows; ++y) {
    for (int x = 0; x < soft.cols; ++x)
      soft(y, x) = static_cast<uint8_t>(std::min(255, 12 * x + y));
  }
  soft(10, 3) = 129;  // a lone pixel just above the cut, which the erosion takes away
  cv::Mat_<uint8_t> expected = soft.clone();
  for (uint8_t& v : expected) v = v > 128 ? 255 : 0;
  MaskErode(expected.data, static_cast<int>(expected.step), expected.cols, expected.rows, 1);
  cv::boxFilter(expected, expected, -1, {5, 5}, {-1, -1}, true, cv::BORDER_REFLECT_101);
  cv::Mat_<uint8_t> hard = soft.clone();
  zvk::Mat view = zvk::zvkView(hard);
  hardenPortraitMask(view);
  EXPECT_EQ(cv::norm(hard, expected, cv::NORM_INF), 0);
  EXPECT_EQ(hard(10, 1), 0);
}

// In camera mode 495 the portrait's input takes the darker level where the ghost masks leave
// room: its preview scaled by 2^(EV sum) in Q10, rounded, blended with the reference's preview by
// the ghost mask (zero where the highlight ghost is set), then every byte through a gamma of 3.
TEST(Masks, TheLiftedModeComposesItsThumbnailFromBothLevels) {
  const Levels levels;
  const cv::Size thumb(kSize.width / 4, kSize.height / 4);
  const float gains[3] = {1, 1, 1};
  const _tag_RAWImage &dark = levels.frames[0], &ref = levels.frames[1];
  zvk::Mat scaled(thumb.height, thumb.width, zvk::k8UC3), reference = scaled.clone(),
                                                          darker = scaled.clone();
  spit_raw_bgr_down4(ref.mat(), scaled, reference, gains, ref.bayer, 1.0f, 0, ref.depth, false);
  spit_raw_bgr_down4_only8bit(dark.mat(), darker, gains, dark.bayer, 1.0f, 0, dark.depth, false);
  cv::Mat ghost = randomImage(thumb, CV_8UC1, 0, 255, 3), highlight(thumb, CV_8UC1, cv::Scalar(0));
  highlight(cv::Rect(0, 0, 16, 12)).setTo(1);
  std::array<uint16_t, 256> gamma;
  calc_gamma_table(gamma.data(), 8, 3.0f);
  // The darker level as shot, and at a real EV whose factor has a fraction above one half.
  for (const float darkEv : {dark.ev, -0.75f}) {
    const int factor = static_cast<int>(std::pow(2.0, ref.ev + darkEv) * 1024 + 0.5);
    cv::Mat_<cv::Vec3b> expected(thumb);
    for (int y = 0; y < thumb.height; ++y) {
      for (int x = 0; x < thumb.width; ++x) {
        const int w = highlight.at<uint8_t>(y, x) ? 0 : ghost.at<uint8_t>(y, x);
        for (int c = 0; c < 3; ++c) {
          const int a = std::min((cvView(darker).at<cv::Vec3b>(y, x)[c] * factor) >> 10, 255);
          const int b = cvView(reference).at<cv::Vec3b>(y, x)[c];
          expected(y, x)[c] =
              static_cast<uint8_t>(std::min<int>(gamma[(b * w + (255 - w) * a) >> 8], 255));
        }
      }
    }
    for (const int32_t mode : {495, 496}) {
      GlobalCameraMode = mode;
      RAW_HDR hdr = levels.hdr();
      hdr.ev_list[0] = darkEv;
      hdr.ghost_mask = zvk::zvkView(ghost);
      hdr.hl_ghost = zvk::zvkView(highlight);
      Frames hdrArray = levels.frames;
      const zvk::Mat made = portraitThumbnail(hdr, hdrArray, 2);
      EXPECT_EQ(cv::norm(cvView(made), mode == 495 ? expected : cvView(reference), cv::NORM_INF), 0)
          << mode << " at ev " << darkEv;
    }
  }
  GlobalCameraMode = 0;
}

}  // namespace
}  // namespace zephyl::test
