#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "imgcore/cv_view.h"
#include "pipeline/frames.h"
#include "pipeline/raw_hdr.h"
#include "raw/valid_rect.h"
#include "runstate/globals.h"
#include "support/scene.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(256, 192);  // thumbnails of 64 x 48
const Scene kTexture = Scene::textured(kSize);
const Scene kGrey(cv::Mat(kSize, CV_32FC3, cv::Scalar::all(0.2)));
constexpr int kPyramidMode = 484, kOtherMode = 1173;

// Two exposure levels: the darker one a stop down, its pixels looking `shift` pixels further into
// its scene, and a bright block added where something moved.
struct Levels {
  Levels(cv::Point shift, const Scene& darker, const Scene& reference, cv::Rect moved = {}) {
    const Camera camera{.depth = 14, .blackLevel = 0};
    const cv::Matx33d look(1, 0, shift.x, 0, 1, shift.y, 0, 0, 1);
    raws.push_back(shootClean(darker, camera, {.ev = -1, .frameToScene = look}).raw);
    raws.push_back(shootClean(reference, camera, {}).raw);
    if (!moved.empty()) raws[0](moved).setTo(12000);
    for (int i = 0; i < 2; ++i) {
      frames.push_back(recordOf(raws[i], 14, camera.pattern));
      frames[i].ev = i == 0 ? -1.0f : 0.0f;
    }
  }

  RAW_HDR hdr(uint32_t cameraState = QEN_ZEPHYL_CAMERA_STATE_BRACKETS) const {
    return RAW_HDR(frames, 2, 1, cameraState != QEN_ZEPHYL_CAMERA_STATE_LINEAR, nullptr,
                   cameraState, 0, &tuning);
  }

  std::vector<cv::Mat> raws;
  Frames frames;
  effect_param tuning;
};

cv::Mat view(const zvk::Mat& m) { return zvk::cvView(m); }

std::vector<int> sides(const OvraRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// What the valid-area rule gives the thumbnail under the homography.
std::vector<int> croppedBy(const HomoMatrix& h) {
  zvk::Mat thumb(48, 64, zvk::k8UC1), scratch;
  OvraRect rect;
  get_warp_croprect(thumb, scratch, h, rect);
  return sides(rect);
}

// `image` sampled bilinearly at each pixel plus its offsets.
cv::Mat moved(const cv::Mat& image, const zvk::Mat& offsetX, const zvk::Mat& offsetY) {
  cv::Mat mapX(image.size(), CV_32FC1), mapY(image.size(), CV_32FC1), out;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      mapX.at<float>(y, x) = static_cast<float>(x) + view(offsetX).at<float>(y, x);
      mapY.at<float>(y, x) = static_cast<float>(y) + view(offsetY).at<float>(y, x);
    }
  }
  cv::remap(image, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

const HomoMatrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The darker level, whose pixels look 8 x 4 pixels further into the scene (2 x 1 in the
// thumbnails), is tracked to the reference: the homography from the reference's thumbnail to its
// own is that translation, every offset is the same, and the warp samples its thumbnails there and
// records the area they still cover.
TEST(Alignment, TracksAShiftedLevelToTheReference) {
  Levels levels({8, 4}, kTexture, kTexture);
  RAW_HDR hdr = levels.hdr();
  GlobalCameraMode = kOtherMode;
  get_warp_martix(hdr);
  ASSERT_EQ(hdr.thumb_grays.size(), 2u);
  EXPECT_EQ(view(hdr.thumb_grays[0]).size(), cv::Size(64, 48));
  EXPECT_EQ(hdr.homo_matrix[1], kIdentity);
  const HomoMatrix& h = hdr.homo_matrix[0];
  const double expected[9] = {1, 0, -2, 0, 1, -1, 0, 0, 1};
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(h[k], expected[k], k == 2 || k == 5 ? 0.05 : 0.002) << k;
  }
  for (const auto& [offsets, value] :
       {std::pair{&hdr.offsetX[0], h[2]}, std::pair{&hdr.offsetY[0], h[5]}}) {
    double low, high;
    cv::minMaxLoc(view(*offsets), &low, &high);
    EXPECT_NEAR(low, value, 0.05);
    EXPECT_NEAR(high, value, 0.05);
  }
  const cv::Mat grey = moved(view(hdr.thumb_grays[0]), hdr.offsetX[0], hdr.offsetY[0]);
  const cv::Mat brightest = moved(view(hdr.thumb_maxs[0]), hdr.offsetX[0], hdr.offsetY[0]);
  const cv::Mat reference = view(hdr.thumb_grays[1]).clone();
  zvk::Mat shading;
  ASSERT_EQ(deghost_hardmask(hdr, shading), kOk);
  EXPECT_EQ(sides(hdr.crop_rects[0]), croppedBy(h));
  EXPECT_EQ(sides(hdr.crop_rects[1]), std::vector<int>({0, 0, 64, 48}));
  const cv::Rect inside(2, 1, 62, 47);
  EXPECT_LE(cv::norm(view(hdr.thumb_grays[0])(inside), grey(inside), cv::NORM_INF), 2);
  EXPECT_LE(cv::norm(view(hdr.thumb_maxs[0])(inside), brightest(inside), cv::NORM_INF), 2);
  EXPECT_EQ(cv::norm(view(hdr.thumb_grays[1]), reference, cv::NORM_INF), 0);
}

// A level with nothing to track keeps the identity and zero offsets; its crop rectangle is the
// identity's, and its thumbnails stay as they were.
TEST(Alignment, ALevelWithoutFeaturesStaysWhereItIs) {
  Levels levels({8, 4}, kGrey, kTexture);
  RAW_HDR hdr = levels.hdr();
  GlobalCameraMode = kOtherMode;
  get_warp_martix(hdr);
  EXPECT_EQ(hdr.homo_matrix[0], kIdentity);
  EXPECT_EQ(cv::countNonZero(view(hdr.offsetX[0])), 0);
  EXPECT_EQ(cv::countNonZero(view(hdr.offsetY[0])), 0);
  const cv::Mat before = view(hdr.thumb_grays[0]).clone();
  zvk::Mat shading;
  ASSERT_EQ(deghost_hardmask(hdr, shading), kOk);
  EXPECT_EQ(sides(hdr.crop_rects[0]), croppedBy(kIdentity));
  EXPECT_EQ(cv::norm(view(hdr.thumb_grays[0]), before, cv::NORM_INF), 0);
}

// Something that moved is a ghost for either detector, with a margin but not everywhere, except on
// a tripod, which never deghosts.
TEST(Alignment, GhostsOfAMovedBlockAreKeptExceptOnATripod) {
  const Levels levels({0, 0}, kTexture, kTexture, cv::Rect(96, 64, 48, 40));
  const cv::Rect block(24, 16, 12, 10);  // in the thumbnails
  for (const int mode : {kPyramidMode, kOtherMode}) {
    for (const uint32_t state :
         {QEN_ZEPHYL_CAMERA_STATE_TRIPOD, QEN_ZEPHYL_CAMERA_STATE_BRACKETS}) {
      SCOPED_TRACE(testing::Message() << mode << " " << state);
      RAW_HDR hdr = levels.hdr(state);
      GlobalCameraMode = mode;
      get_warp_martix(hdr);
      zvk::Mat shading;
      ASSERT_EQ(deghost_hardmask(hdr, shading), kOk);
      const cv::Mat ghosts = view(hdr.ghost_mask);
      ASSERT_EQ(ghosts.size(), cv::Size(64, 48));
      int corners = 0;
      for (const cv::Point at : {cv::Point(0, 0), {60, 0}, {0, 44}, {60, 44}}) {
        corners += cv::countNonZero(ghosts(cv::Rect(at, cv::Size(4, 4))));
      }
      if (state == QEN_ZEPHYL_CAMERA_STATE_TRIPOD) {
        EXPECT_EQ(cv::countNonZero(ghosts), 0);
        EXPECT_EQ(cv::countNonZero(view(hdr.hl_ghost)), 0);
      } else {
        EXPECT_EQ(cv::countNonZero(ghosts(block)), block.area());  // and a wide margin around it
        EXPECT_EQ(corners, 0);
      }
    }
  }
}

// The darker level's thumbnail for matching is brought up by its EV step before its histogram is
// matched: a stop down and aligned, it then matches the reference's to one grey level, while its
// plain thumbnail stays darker.
TEST(Alignment, BringsTheDarkerLevelToTheReferencesBrightness) {
  const Levels levels({0, 0}, kTexture, kTexture);
  RAW_HDR hdr = levels.hdr();
  GlobalCameraMode = kOtherMode;
  get_warp_martix(hdr);
  EXPECT_LE(cv::norm(view(hdr.thumb_match_grays[0]), view(hdr.thumb_match_grays[1]), cv::NORM_INF),
            1);
  EXPECT_LT(cv::mean(view(hdr.thumb_grays[0]))[0], 0.7 * cv::mean(view(hdr.thumb_grays[1]))[0]);
}

// With the low-light white balance on, outside the linear state, the darkest level's thumbnails
// go through the colour matrix: on a coloured scene their brightest channel changes, while the
// reference's never does.
TEST(Alignment, TheLowLightWhiteBalanceColoursOnlyTheDarkestLevel) {
  cv::Mat tinted;
  cv::multiply(kTexture.radiance, cv::Scalar(0.3, 0.6, 1.0), tinted);
  const Scene scene(tinted);
  Levels levels({0, 0}, scene, scene);
  const auto thumbnails = [&](bool whiteBalance, uint32_t state) {
    levels.tuning.low_awb_switch = whiteBalance;
    RAW_HDR hdr = levels.hdr(state);
    GlobalCameraMode = kOtherMode;
    get_warp_martix(hdr);
    return std::pair(view(hdr.thumb_maxs[0]).clone(), view(hdr.thumb_maxs[1]).clone());
  };
  for (const uint32_t state : {QEN_ZEPHYL_CAMERA_STATE_BRACKETS, QEN_ZEPHYL_CAMERA_STATE_LINEAR}) {
    const auto [plain, reference] = thumbnails(false, state);
    const auto [balanced, balancedReference] = thumbnails(true, state);
    EXPECT_EQ(cv::norm(plain, balanced, cv::NORM_INF) > 0, state != QEN_ZEPHYL_CAMERA_STATE_LINEAR)
        << state;
    EXPECT_EQ(cv::norm(reference, balancedReference, cv::NORM_INF), 0) << state;
  }
}

// The pyramid detector serves camera modes 484, 488, 1493, 12309 and 12318, the single-scale one
// every other mode; on the moved block they draw masks of their own. Only the linear state then
// replaces the matched greys by the weights of its RAW blend.
TEST(Alignment, EachGhostDetectorHasItsModesAndTheLinearStateItsWeights) {
  const Levels levels({0, 0}, kTexture, kTexture, cv::Rect(96, 64, 48, 40));
  const auto ghostsIn = [&](int32_t mode, uint32_t state, bool* matchedKept = nullptr) {
    RAW_HDR hdr = levels.hdr(state);
    GlobalCameraMode = mode;
    get_warp_martix(hdr);
    const cv::Mat matched = view(hdr.thumb_match_grays[1]).clone();
    zvk::Mat shading;
    EXPECT_EQ(deghost_hardmask(hdr, shading), kOk);
    if (matchedKept) *matchedKept = cv::norm(matched, view(hdr.thumb_match_grays[1])) == 0;
    return view(hdr.ghost_mask).clone();
  };
  const cv::Mat pyramid = ghostsIn(kPyramidMode, QEN_ZEPHYL_CAMERA_STATE_BRACKETS);
  const cv::Mat single = ghostsIn(kOtherMode, QEN_ZEPHYL_CAMERA_STATE_BRACKETS);
  EXPECT_GT(cv::norm(pyramid, single, cv::NORM_L1), 0);
  for (const int32_t mode : {488, 1493, 12309, 12318, 485, 8201, 0}) {
    const bool pyramidMode = mode != 485 && mode != 8201 && mode != 0;
    const cv::Mat ghosts = ghostsIn(mode, QEN_ZEPHYL_CAMERA_STATE_BRACKETS);
    EXPECT_EQ(cv::norm(ghosts, pyramidMode ? pyramid : single, cv::NORM_L1), 0) << mode;
  }
  for (const uint32_t state : {QEN_ZEPHYL_CAMERA_STATE_BRACKETS, QEN_ZEPHYL_CAMERA_STATE_LINEAR}) {
    bool kept = false;
    ghostsIn(kOtherMode, state, &kept);
    EXPECT_EQ(kept, state != QEN_ZEPHYL_CAMERA_STATE_LINEAR) << state;
  }
}

// Where the ghosts lie the red mask of the darker level is cleared, and then smoothed over 3 x 3
// pixels. The levels line up exactly, so the warp only repeats the mask's second-to-last column
// and row at its edges.
TEST(Alignment, ClearsTheRedMaskUnderTheGhostsAndSmoothsIt) {
  cv::Mat reddish;
  cv::multiply(kTexture.radiance, cv::Scalar(0.1, 0.1, 1.0), reddish);
  const Scene red(reddish);
  Levels levels({0, 0}, red, red, cv::Rect(96, 64, 48, 40));
  // From a strength of 1 on there is a red mask; at 0 none.
  for (const int strength : {0, 1}) {
    levels.tuning.red_mask_strength = strength;
    RAW_HDR hdr = levels.hdr();
    GlobalCameraMode = kOtherMode;
    get_warp_martix(hdr);
    EXPECT_EQ(hdr.red_mask.empty(), strength == 0) << strength;
  }
  levels.tuning.red_mask_strength = 10;
  RAW_HDR hdr = levels.hdr();
  GlobalCameraMode = kOtherMode;
  get_warp_martix(hdr);
  ASSERT_EQ(hdr.homo_matrix[0], kIdentity);
  cv::Mat expected = view(hdr.red_mask).clone();
  ASSERT_GT(cv::countNonZero(expected), 64 * 48 / 4);
  zvk::Mat shading;
  ASSERT_EQ(deghost_hardmask(hdr, shading), kOk);
  const cv::Mat ghosts = view(hdr.ghost_mask);
  ASSERT_GT(cv::countNonZero(ghosts), 200);
  // The identity's warp repeats the last column but one, and the last row but one.
  expected.col(62).copyTo(expected.col(63));
  expected.row(46).copyTo(expected.row(47));
  expected.setTo(0, ghosts);
  cv::boxFilter(expected, expected, CV_8U, {3, 3}, {-1, -1}, true, cv::BORDER_REFLECT_101);
  EXPECT_EQ(cv::norm(view(hdr.red_mask), expected, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace zephyl::test
