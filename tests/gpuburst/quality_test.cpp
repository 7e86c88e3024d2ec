// The fused image against the scene that the frames were taken of.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "gpuburst/fusion_rig.h"
#include "imgcore/bayer.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(1026, 770);  // neither the width nor its half is a multiple of four

// Built on the first call and kept until the program ends, so the tests and edgeSlope share one
// scene and may hold references into it.
const Scene& street() {
  static const Scene scene(kSize);
  return scene;
}

// Every exposure value is 0, so exposure does not vary within the burst; the camera's pose and the
// object's place do.
std::vector<Frame> handHeld(const Scene& scene, const Camera& camera, int count,
                            const MovingObject& object = {}) {
  return shootBurst(
      scene, camera,
      {.evs = std::vector(count, 0.0f), .shake = 8, .rotation = 0.3f, .object = object});
}

// Bilinear interpolation over 16 x 12 cells, stored as rows of 17 nodes. Both u and v must be at
// least 0 and below 1: at u = 1 the node x + 1 would belong to the next row. At u = 0.53125, u *
// 16 is 8.5, halfway between nodes 8 and 9.
double gridGain(const std::vector<float>& table, double u, double v) {
  const int x = static_cast<int>(u * 16), y = static_cast<int>(v * 12);
  const auto along = [&](int row) {
    return std::lerp(table[row * 17 + x], table[row * 17 + x + 1], u * 16 - x);
  };
  return std::lerp(along(y), along(y + 1), v * 12 - y);
}

// The mean of each colour's corrected samples in an area, in double precision.
cv::Vec3d modelMean(const FusionRig& rig, const Camera& camera, const cv::Mat1w& raw,
                    cv::Rect area) {
  const BayerLayout layout(camera.pattern);
  // A sample at the white level comes to ispgain * kFusionWhite before shading and white balance,
  // one at the black level to 0.
  const double scale = rig.ctx.ispgain * kFusionWhite / (camera.whiteLevel() - camera.blackLevel);
  cv::Vec3d sum, count;
  for (int y = area.y; y < area.br().y; ++y) {
    for (int x = area.x; x < area.br().x; ++x) {
      // Taking pixel centres keeps both coordinates below 1, as gridGain needs.
      const double shading = !rig.ctx.isNeedLSC
                                 ? 1
                                 : gridGain(rig.shading[layout.channelAt(x, y)],
                                            (x + 0.5) / raw.cols, (y + 0.5) / raw.rows);
      // Three orders meet here: the shading table goes by channelAt, the white balance by red,
      // green, blue, and the sums by blue, green, red, like the image's channels. Nothing is
      // clipped, so the model suits areas where the fusion clips nothing either.
      sum[layout.bgrIndexAt(x, y)] += (raw(y, x) - camera.blackLevel) * scale * shading *
                                      camera.whiteBalance[layout.rgbIndexAt(x, y)];
      ++count[layout.bgrIndexAt(x, y)];
    }
  }
  // The area must hold samples of all three colours; a count of 0 would make that mean NaN.
  return cv::Vec3d(sum.div(count).val);
}

// A single frame goes in, so levels, gains and channel order are tested without any merging.
TEST(GpuFusionQuality, FlatPatchesMatchTheModelInEveryPattern) {
  const Camera cameras[] = {
      {.pattern = QBP_RGGB, .vignetting = 1},
      {.pattern = QBP_GRBG, .depth = 12, .blackLevel = 256, .vignetting = 1.5},
      {.pattern = QBP_GBRG, .depth = 14, .blackLevel = 1024, .vignetting = 1},
      {.pattern = QBP_BGGR, .vignetting = 0.5},
      {.pattern = QBP_GBRG, .depth = 12, .blackLevel = 200},
  };
  const Scene smaller({640, 480});
  for (const Scene* scene : {&smaller, &street()}) {
    std::vector<Patch> patches = scene->greys;
    patches.insert(patches.end(), scene->colours.begin(), scene->colours.end());
    FusionRig rig(scene->radiance.size());
    for (const Camera& camera : cameras) {
      const std::vector<Frame> frames = {shoot(*scene, camera)};
      rig.describe(camera, frames);
      // Gains change after describe and before run. modelMean later reads the same context and
      // tables, so image and model use the same gains.
      rig.ctx.ispgain = 1.25f;
      for (float& gain : rig.shading[kBayerR]) gain *= 0.9f;  // so that a swap of tables shows
      for (float& gain : rig.shading[kBayerB]) gain *= 1.1f;
      const cv::Mat image = rig.run();
      ASSERT_FALSE(image.empty());
      for (const Patch& patch : patches) {
        const cv::Vec3d model = modelMean(rig, camera, frames[0].raw, patch.area);
        for (int c = 0; c < 3; ++c) {
          // The tolerance grows with the level: at a mean of 4000 it is 2 + 2 = 4.
          EXPECT_NEAR(cv::mean(image(patch.area))[c], model[c], 2 + 0.0005 * model[c])
              << "pattern " << camera.pattern << ", channel " << c << " of " << patch.area << " at "
              << image.size();
        }
      }
    }
  }
}

// The steepest slope of the chart's edge, averaged along it.
double edgeSlope(const cv::Mat& image) {
  cv::Mat profile, green;
  cv::extractChannel(image(street().edge), green, 1);
  // Averaging down the columns leaves one row, so the edge has to run from top to bottom; a slant
  // would flatten the profile.
  cv::reduce(green, profile, 0, cv::REDUCE_AVG);
  // The profile against itself one column on: the norm is the largest step between neighbours, 60
  // for 100, 120, 180, 190.
  return cv::norm(profile.colRange(1, profile.cols), profile.colRange(0, profile.cols - 1),
                  cv::NORM_INF);
}

// Against the scene itself, so what the demosaic and the alignment cost counts as noise.
TEST(GpuFusionQuality, HandHeldBurstsLoseNoise) {
  constexpr int kMargin = 12;  // what not every frame saw
  const Scene textured = Scene::textured(kSize);
  FusionRig rig(kSize);
  for (const auto& [scene, gain] :
       {std::pair{&textured, 8.f}, {&textured, 32.f}, {&street(), 64.f}}) {
    const Camera camera{.vignetting = 1, .gain = gain};
    const std::vector<Frame> frames = handHeld(*scene, camera, 8);
    // Radiance above 1 is cut to the fusion's white, so highlights beyond the range do not count
    // as errors.
    const cv::Mat truth = cv::min(scene->radiance, cv::Scalar::all(1)) * kFusionWhite;
    // Each count takes the first frames of the same burst, so any gain over the single frame comes
    // from the added ones.
    const auto decibels = [&](int count) {
      const cv::Mat fused = rig.fuse(camera, {frames.begin(), frames.begin() + count});
      return psnr(interior(fused, kMargin), interior(truth, kMargin), kFusionWhite);
    };
    const double single = decibels(1);
    // Ideal averaging of n frames gains 10 log10(n) dB, about 7.0 for five and 9.0 for eight; the
    // limits leave 1.5 and 2 dB for losses.
    EXPECT_GE(decibels(5) - single, 5.5) << "gain " << gain;
    EXPECT_GE(decibels(8) - single, 7.0) << "gain " << gain;
  }
}

TEST(GpuFusionQuality, EdgesStayAsSharpAsOneFrames) {
  const Camera camera{.gain = 8};
  FusionRig rig(kSize);
  // A frame's slope depends on where the edge falls between its pixels.
  double typical = 0;
  for (const double shift : {0.0, 0.25, 0.5, 0.75}) {
    // A translation along x, across the edge, in quarter pixels; the mean over the four phases is
    // the yardstick.
    const Shot shot = {.frameToScene = {1, 0, shift, 0, 1, 0, 0, 0, 1}};
    typical += edgeSlope(rig.fuse(camera, {shoot(street(), camera, shot)})) / 4;
  }
  EXPECT_GT(edgeSlope(rig.fuse(camera, handHeld(street(), camera, 8))), 0.97 * typical);
}

// The object crosses the chart, so the dimmer ones meet colours of their own luminance.
TEST(GpuFusionQuality, AMovingObjectLeavesNoGhost) {
  const cv::Rect path(280, 580, 290, 150);
  FusionRig rig(kSize);
  for (const auto& [gain, brightness] : {std::pair{2.f, 0.6f}, {8.f, 0.12f}, {32.f, 0.2f}}) {
    const Camera camera{.gain = gain};
    const MovingObject object = {{300, 600, 60, 90}, {45, 4}, cv::Vec3f::all(brightness)};
    const std::vector<Frame> frames = handHeld(street(), camera, 5, object);
    // The reference goes through the same fusion at the first frame's pose, so what demosaicing
    // does to the scene largely cancels in the differences.
    const cv::Mat truth = rig.fuse(camera, {shootClean(street(), camera, frames[0].shot)});
    const double noise = rmsDifference(rig.fuse(camera, {frames[0]})(path), truth(path));
    cv::Mat ghost;
    // Averaging 64 pixels cuts independent noise about eightfold, while a ghost wider than the
    // window keeps its height and stands out in the maximum.
    cv::blur((rig.fuse(camera, frames) - truth)(path), ghost, {8, 8});
    EXPECT_LT(cv::norm(ghost, cv::NORM_INF), 3 * noise) << brightness << " at gain " << gain;
  }
}

}  // namespace
}  // namespace zephyl::test
