#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include <opencv2/imgproc.hpp>

#include "fused_burst.h"
#include "imgcore/bayer.h"
#include "support/environment.h"
#include "support/pictures.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(640, 480);
const Camera kCamera = {.gain = 8};

const Scene& street() {
  static const Scene scene(kSize);
  return scene;
}

std::vector<Frame> handHeld(int frames, const MovingObject& object = {}) {
  return shootBurst(
      street(), kCamera,
      {.evs = std::vector<float>(frames), .shake = 5, .rotation = 0.2f, .object = object});
}

// Of the chart's darker greys, as the gain over the first frame.
double flatGainDb(const cv::Mat& merged, const cv::Mat& noisy) {
  const cv::Mat clean = shootClean(street(), kCamera).raw;
  double sum = 0;
  for (int i = 0; i < 5; ++i) {
    const cv::Rect area = street().greys[i].area;
    sum += psnr(merged(area), clean(area), 1) - psnr(noisy(area), clean(area), 1);
  }
  return sum / 5;
}

TEST(TileFusion, DenoisesWithoutSeamsAndAlikeOnAnyNumberOfThreads) {
  const std::vector<Frame> burst = handHeld(4);
  for (const int spatial : {1, 0}) {
    FusedBurst parallel(burst, kCamera), serial(burst, kCamera);
    parallel.spatial = serial.spatial = spatial;
    parallel.csvar = serial.csvar = spatial ? 2 : 8;  // the pipeline's setting, and the default
    ASSERT_EQ(parallel.run(), 0);
    EXPECT_GE(flatGainDb(parallel.merged(), burst[0].raw), 4) << spatial;

    // A seam would make the error depend on the column's place in a tile.
    const cv::Rect sky(16, 16, 592, 48);
    cv::Mat error;
    cv::subtract(parallel.merged()(sky), shootClean(street(), kCamera).raw(sky), error, {}, CV_32F);
    cv::Mat byPhase;
    cv::reduce(error.reshape(1, static_cast<int>(error.total()) / 16), byPhase, 0, cv::REDUCE_AVG);
    EXPECT_LT(cv::norm(byPhase, cv::NORM_INF), 0.5);

    const ScopedCpuCount one(1);
    ASSERT_EQ(serial.run(), 0);
    EXPECT_EQ(maxDifference(serial.merged(), parallel.merged()), 0);
    EXPECT_EQ(maxDifference(serial.frames[1].raw, serial.merged()), 0);
  }
}

TEST(TileFusion, FollowsLargeShakeThroughItsPyramidAtEveryTileSize) {
  const Scene scene = Scene::textured({1100, 1060});
  const Camera camera = {.gain = 16};
  std::vector<Frame> burst;
  for (const auto& [dx, dy] : {std::pair{0, 0}, {26, -18}, {-30, 8}}) {
    burst.push_back(
        shoot(scene, camera,
              {.frameToScene = {1, 0, 1.0 * dx, 0, 1, 1.0 * dy, 0, 0, 1}, .seed = burst.size()}));
  }
  const cv::Mat clean = interior(shootClean(scene, camera).raw, 48);
  for (const int tilesize : {16, 32, 64}) {
    FusedBurst fused(burst, camera);
    fused.tilesize = tilesize;
    ASSERT_EQ(fused.run(), 0);
    // Three frames can give 4.8 dB at most.
    EXPECT_GT(
        psnr(interior(fused.merged(), 48), clean, 1) - psnr(interior(burst[0].raw, 48), clean, 1),
        3.5)
        << tilesize;
  }
}

// Large enough for an alignment pyramid of two levels, on which a search that carried its direction
// from one frame to the next would depend on which thread took which frame.
TEST(TileFusion, AlignsAlikeOnAnyNumberOfThreadsWithAnEvenNumberOfLevels) {
  const Scene scene({1100, 1060});
  const Camera camera = {.gain = 8};
  const std::vector<Frame> burst =
      shootBurst(scene, camera, {.evs = std::vector<float>(6), .shake = 20, .rotation = 1.5f});
  FusedBurst parallel(burst, camera), serial(burst, camera);
  ASSERT_EQ(parallel.run(), 0);
  const ScopedCpuCount one(1);
  ASSERT_EQ(serial.run(), 0);
  EXPECT_EQ(maxDifference(serial.merged(), parallel.merged()), 0);
}

TEST(TileFusion, LeavesNoGhostOfAMovingObject) {
  const MovingObject object = {
      .area = {60, 100, 130, 130}, .step = {140, 0}, .bgr = {0.8f, 0.8f, 0.8f}};
  const std::vector<Frame> burst = handHeld(4, object);
  const cv::Mat truth = shootClean(street(), kCamera, burst[0].shot).raw;
  for (const int spatial : {1, 0}) {
    FusedBurst fused(burst, kCamera);
    fused.spatial = spatial;
    ASSERT_EQ(fused.run(), 0);
    for (const Frame& frame : burst) {
      const cv::Rect core = frame.shot.object.area + cv::Point(32, 32) - cv::Size(64, 64);
      const double contrast =
          cv::mean(truth(object.area))[0] - cv::mean(shootClean(street(), kCamera).raw(core))[0];
      EXPECT_LT(std::abs(cv::mean(fused.merged()(core))[0] - cv::mean(truth(core))[0]),
                0.1 * contrast);
    }
  }
}

// Each thread finishes the frame it took, so one thread merges two frames and several at least two.
TEST(TileFusion, MergesOnlyTheFramesFinishedWithinTheBudget) {
  const std::vector<Frame> burst = handHeld(4);
  for (const int threads : {1, 8}) {
    const ScopedCpuCount scoped(threads);
    FusedBurst hurried(burst, kCamera);
    hurried.chktime = 0;
    ASSERT_EQ(hurried.run(), 0);
    if (threads == 1) {
      EXPECT_EQ(hurried.count, 2);
    }
    ASSERT_GE(hurried.count, 2);
    FusedBurst finished({burst.begin(), burst.begin() + hurried.count}, kCamera);
    ASSERT_EQ(finished.run(), 0);
    EXPECT_EQ(maxDifference(hurried.merged(), finished.merged()), 0) << threads;
  }
}

TEST(TileFusion, ChoosesTheSharpestCandidateAsReference) {
  const Camera camera;
  std::vector<Frame> burst;
  for (const float blur : {2.0f, 1.0f, 0.0f, 1.5f})
    burst.push_back(shoot(street(), camera, {.blur = blur}));
  for (const auto& [request, chosen] : {std::pair{-3, 2}, {-1, 1}, {-4, 2}, {9, 3}}) {
    FusedBurst fused(burst, camera);
    fused.idxref = request;
    ASSERT_EQ(fused.run(), 0);
    EXPECT_EQ(fused.idxref, chosen);
  }
}

// Blue alone is bright enough to clip if the crop's phase gave it red's gain.
TEST(TileFusion, GivesOneFrameBackWithTheIspGainAndItsMarginsInEveryPattern) {
  for (const auto pattern : {QBP_RGGB, QBP_GRBG, QBP_GBRG, QBP_BGGR}) {
    for (const cv::Size size : {cv::Size(160, 176), cv::Size(166, 150)}) {
      const Camera camera = {
          .pattern = pattern, .depth = 12, .blackLevel = 256, .whiteBalance = {3, 1, 1.1f}};
      const Frame frame = shoot(Scene(randomImage(size, CV_32FC3, 0.05, 0.45)), camera);
      FusedBurst fused({frame}, camera);
      fused.ispgain = 2;
      fused.spatial = pattern % 2;
      fused.stepmask = pattern == QBP_GBRG ? 0 : kSorvaneFusion;
      ASSERT_EQ(fused.run(), 0);
      const cv::Rect valid = fused.valid();
      EXPECT_LE(maxDifference(fused.merged()(valid), frame.raw(valid) * 2 - 256), 1)
          << pattern << size;

      cv::Mat changed = fused.merged() != frame.raw;
      EXPECT_EQ(cv::boundingRect(changed).size(),
                cv::Size((size.width - 2) & ~15, (size.height - 2) & ~15));
    }
  }
}

TEST(TileFusion, UndoesVignettingWithTheShadingTable) {
  const Camera camera = {.depth = 12, .vignetting = 1};
  const Scene flat(cv::Mat(194, 258, CV_32FC3, cv::Scalar::all(0.5)));
  std::vector<float> table = camera.shadingTable();
  FusedBurst fused({shoot(flat, camera)}, camera);
  fused.stepmask = kSorvaneLensShading;
  auto* gains = reinterpret_cast<uint8_t*>(table.data());
  fused.lsctable = {0, 17, 13, {gains, gains, gains, gains}, {68, 68, 68, 68}};
  ASSERT_EQ(fused.run(), 0);
  const cv::Mat even = shoot(flat, {.depth = 12}).raw;
  EXPECT_LT(maxDifference(fused.merged()(fused.valid()), even(fused.valid())), 0.02 * 2048);
}

TEST(TileFusion, ToneMappingLiftsShadowsMoreThanHighlights) {
  const Camera camera = {.depth = 14, .blackLevel = 0};
  const std::vector<Frame> burst(3, shoot(street(), camera));
  FusedBurst borrowing(burst, camera), allocating({burst[0], burst[1]}, camera);
  borrowing.stepmask = allocating.stepmask = 15;
  borrowing.verbose = kSorvaneDetails | kSorvaneTimings;
  const LogCapture log;
  ASSERT_EQ(borrowing.run(), 0);
  ASSERT_EQ(allocating.run(), 0);
  EXPECT_LE(maxDifference(borrowing.merged(), allocating.merged()), 4);
  EXPECT_EQ(log.count("│ ├─"), 9 + 5);
  EXPECT_EQ(log.count(": ├─"), 6);

  const auto gainAt = [&](const cv::Mat& raw, int grey) {
    const cv::Rect area = street().greys[grey].area;
    return cv::mean(raw(area))[0] / cv::mean(burst[0].raw(area))[0];
  };
  EXPECT_GT(gainAt(borrowing.merged(), 2), 1.3);
  EXPECT_LT(gainAt(borrowing.merged(), 5), gainAt(borrowing.merged(), 2));
  EXPECT_NEAR(gainAt(borrowing.frames[1].raw, 2), 1, 0.01);  // the copy is taken before
}

TEST(TileFusion, RaisesTheIspGainInTheDarkInSomeModes) {
  const struct {
    int mode;
    float lux, ispGain, sensorGain;
  } cases[] = {{0x1001, 480, 1, 400},  {0x1001, 481, 1.81f, 400}, {0x1000, 481, 1.81f, 400},
               {0x10FF, 500, 2, 400},  {0x0FFF, 500, 1, 400},     {0x1100, 500, 1, 400},
               {1164, 450, 1.5f, 400}, {1164, 400, 1, 400},       {1164, 400.5f, 1.005f, 400},
               {1164, 99, 1, 400},     {0x1001, 99, 1, 400},      {4224, 100, 1, 4},
               {4224, 99.9f, 1, 400},  {4224, 600, 3, 4},         {1533, 600, 1, 400}};
  for (const auto& c : cases) {
    FusedBurst fused({shoot(Scene::textured({20, 20}), {})}, {});
    fused.stepmask = 0;
    fused.cameramode = c.mode;
    fused.luxindex = c.lux;
    fused.sensorgain = 400;
    ASSERT_EQ(fused.run(), 0);
    EXPECT_FLOAT_EQ(fused.ispgain, c.ispGain);
    EXPECT_FLOAT_EQ(fused.sensorgain, c.sensorGain);
  }
}

TEST(TileFusion, StartsFromItsDefaults) {
  SorvaneDesc desc;
  std::memset(&desc, 0x5a, sizeof desc);
  ASSERT_EQ(zq_sorvane_initialize(&desc), 0);
  EXPECT_EQ(desc.verbose, 0);
  EXPECT_EQ(desc.spatial, 1);
  EXPECT_EQ(desc.tilesize, 32);
  EXPECT_EQ(desc.stepmask, 15);
  EXPECT_EQ(desc.csvar, 8);
  EXPECT_EQ(desc.bdlarge, 1);
  EXPECT_EQ(desc.chkcount, 4);
  EXPECT_EQ(desc.chktime, 60000);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(desc.blacklevel[i] | desc.whitelevel[i], 0);
  for (const float gain : desc.wbbgr) EXPECT_EQ(gain, 1);
  EXPECT_EQ(desc.ispgain, 1);
  EXPECT_EQ(desc.sensorgain, 1);
  EXPECT_EQ(desc.adrcgain, 1);
  EXPECT_EQ(desc.shutter, 0);
  EXPECT_EQ(desc.luxindex, 0);
  EXPECT_EQ(desc.cameramode, 0);
  EXPECT_EQ(desc.count, -4);
  EXPECT_EQ(desc.idxref, -4);
  EXPECT_EQ(desc.input[0].ppu8Plane[0], nullptr);
  EXPECT_EQ(desc.lsctable.i32Width, 0);
  EXPECT_NE(desc.airecord, nullptr);
  errno = 0;
  EXPECT_EQ(zq_sorvane_run(&desc), 2);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(zq_sorvane_release(&desc), 0);
  EXPECT_EQ(desc.airecord, nullptr);
}

// The crop is centred, has sides of multiples of 16 and starts on blue, and the rectangle given
// back leaves out three samples at the start and two at the end, on even places. Without the
// pipeline the reference request comes back as 0, and, with unit gains, samples above white come
// back at white.
TEST(TileFusion, ReportsTheCropOfEveryPatternAndSize) {
  const auto expectedCrop = [](cv::Size size, QEN_BAYER_PATITEMN pattern) {
    const int width = (size.width - 2) / 16 * 16, height = (size.height - 2) / 16 * 16;
    const bool blueColumn = pattern == QBP_RGGB || pattern == QBP_GBRG;
    const bool blueRow = pattern == QBP_RGGB || pattern == QBP_GRBG;
    const int left = (size.width - width) / 2 / 2 * 2 + blueColumn;
    const int top = (size.height - height) / 2 / 2 * 2 + blueRow;
    const auto even = [](int v) { return v / 2 * 2; };
    return OvraRect{even(left + 3), even(top + 3), even(left + width - 2), even(top + height - 2)};
  };
  for (const auto pattern : {QBP_RGGB, QBP_GRBG, QBP_GBRG, QBP_BGGR}) {
    for (const cv::Size size : {cv::Size(160, 176), cv::Size(162, 146), cv::Size(161, 147),
                                cv::Size(179, 200), cv::Size(4000, 3000)}) {
      SCOPED_TRACE(testing::Message() << pattern << " " << size);
      const Camera camera = {.pattern = pattern, .whiteBalance = {1, 1, 1}};
      Frame frame = shoot(Scene(randomImage({8, 8}, CV_32FC3, 0.1, 0.5)), camera);
      cv::resize(frame.raw, frame.raw, size, 0, 0, cv::INTER_NEAREST);
      frame.raw.at<uint16_t>(size.height / 2, size.width / 2) = 4000;
      FusedBurst fused({frame}, camera);
      fused.stepmask = 0;
      fused.idxref = 3;
      fused.spatial = 7;
      ASSERT_EQ(fused.run(), 0);
      const OvraRect expected = expectedCrop(size, pattern);
      EXPECT_EQ(fused.croprect.left, expected.left);
      EXPECT_EQ(fused.croprect.top, expected.top);
      EXPECT_EQ(fused.croprect.right, expected.right);
      EXPECT_EQ(fused.croprect.bottom, expected.bottom);
      EXPECT_EQ(fused.idxref, 0);
      EXPECT_EQ(fused.spatial, 1);
      EXPECT_EQ(fused.merged().at<uint16_t>(size.height / 2, size.width / 2), 1023);
    }
  }
}

// Each cell position takes its own plane of the table, which starts on red; a table narrower or
// lower than three is no table.
TEST(TileFusion, ShadesEachColourWithItsOwnPlane) {
  const Camera camera = {.depth = 12};
  const Scene flat(cv::Mat(98, 130, CV_32FC3, cv::Scalar::all(0.4)));
  const float planeGains[] = {1.0f, 1.25f, 1.5f, 2.0f};  // red, green by red, green by blue, blue
  for (const auto pattern : {QBP_RGGB, QBP_GRBG, QBP_GBRG, QBP_BGGR}) {
    for (const cv::Size tableSize : {cv::Size(5, 4), cv::Size(2, 4), cv::Size(5, 2)}) {
      SCOPED_TRACE(testing::Message() << pattern << " " << tableSize);
      Camera shot = camera;
      shot.pattern = pattern;
      const Frame frame = shoot(flat, shot);
      std::vector<std::vector<float>> tables;
      for (const float gain : planeGains) tables.emplace_back(tableSize.area(), gain);
      FusedBurst fused({frame}, shot);
      fused.stepmask = kSorvaneLensShading;
      const int pitch = tableSize.width * static_cast<int>(sizeof(float));
      fused.lsctable = {0,
                        tableSize.width,
                        tableSize.height,
                        {reinterpret_cast<uint8_t*>(tables[0].data()),
                         reinterpret_cast<uint8_t*>(tables[1].data()),
                         reinterpret_cast<uint8_t*>(tables[2].data()),
                         reinterpret_cast<uint8_t*>(tables[3].data())},
                        {pitch, pitch, pitch, pitch}};
      ASSERT_EQ(fused.run(), 0);
      const bool shades = tableSize.width >= 3 && tableSize.height >= 3;
      const cv::Rect valid = fused.valid();
      const BayerLayout layout(pattern);
      for (int y = valid.y; y < valid.br().y; ++y) {
        for (int x = valid.x; x < valid.br().x; ++x) {
          // The place in a cell that starts on red: 0 red, 1 green beside it, 2 the other green.
          const int red = layout.row(kBayerR) * 2 + layout.column(kBayerR);
          const int place = ((y % 2) * 2 + x % 2) ^ red;
          const double gain = shades ? planeGains[place] : 1;
          const double before = frame.raw.at<uint16_t>(y, x) - shot.blackLevel;
          const double after = fused.merged().at<uint16_t>(y, x) - shot.blackLevel;
          ASSERT_NEAR(after, before * gain, 0.002 * before * gain + 1) << x << ", " << y;
        }
      }
    }
  }
}

// The noise model follows the product of both gains: with the ISP's gain moved into the sensor's
// and into the white balance, the merge is the same, and only the final division differs.
TEST(TileFusion, ModelsTheNoiseOfBothGains) {
  const Camera camera = {.depth = 12, .gain = 8};
  const std::vector<Frame> burst = handHeld(3);
  FusedBurst isp(burst, camera), sensor(burst, camera);
  isp.ispgain = 4;
  isp.sensorgain = 1;
  sensor.ispgain = 1;
  sensor.sensorgain = 4;
  for (int k = 0; k < 3; ++k) sensor.wbbgr[k] = 4 * isp.wbbgr[k];
  ASSERT_EQ(isp.run(), 0);
  ASSERT_EQ(sensor.run(), 0);
  cv::Mat a, b;
  cv::subtract(isp.merged()(isp.valid()), camera.blackLevel, a, {}, CV_32F);
  cv::subtract(sensor.merged()(isp.valid()), camera.blackLevel, b, {}, CV_32F);
  EXPECT_LE(maxDifference(a, 4 * b), 2.5);
}

// With two frames the second receives the merged frame as it stood before the tone mapping, which
// takes no scratch memory from it.
TEST(TileFusion, LeavesTheUntonedResultInTheSecondOfTwoFrames) {
  const std::vector<Frame> burst = handHeld(2);
  FusedBurst plain(burst, kCamera), toned(burst, kCamera);
  toned.stepmask = kSorvaneFusion | kSorvaneToneMapping;
  ASSERT_EQ(plain.run(), 0);
  ASSERT_EQ(toned.run(), 0);
  EXPECT_EQ(maxDifference(plain.frames[1].raw, plain.merged()), 0);
  EXPECT_EQ(maxDifference(toned.frames[1].raw, plain.merged()), 0);
  EXPECT_GT(maxDifference(toned.merged(), plain.merged()), 100);
}

TEST(TileFusion, RefusesBadParametersWithTheFramesUntouched) {
  const std::pair<void (*)(SorvaneDesc&), const char*> cases[] = {
      {[](SorvaneDesc& d) { d.count = 17; },
       "(0 < md->count) && (md->count <= ZQ_SORVANE_MaxInput)\n"},
      {[](SorvaneDesc& d) { d.input[0].u32PixelArrayFormat = 0x701; },
       "static_cast<unsigned>(patt)"},
      {[](SorvaneDesc& d) { d.tilesize = 48; }, "(md->tilesize & (md->tilesize - 1)) == 0\n"},
      {[](SorvaneDesc& d) { d.tilesize = 0; }, "16 <= md->tilesize"},
      {[](SorvaneDesc& d) { d.blacklevel[2] = -1; }, "0 <= md->blacklevel[cn]"},
      {[](SorvaneDesc& d) { d.whitelevel[1] = 32768; }, "md->whitelevel[cn] <= SHRT_MAX"},
      {[](SorvaneDesc& d) { d.tilesize = 64; }, "(brows % 2 == 0) && (brows > 4 * tilesize)"},
      {[](SorvaneDesc& d) { d.sensorgain = 0.001f; }, "FLT_EPSILON < csvar && 1.F <= rawiso"},
      {[](SorvaneDesc& d) { d.csvar = 0; }, "FLT_EPSILON < csvar"},
      {[](SorvaneDesc& d) { d.input[1].i32Height -= 2; }, "frame.i32Width"},
      {[](SorvaneDesc& d) {
         d.stepmask |= kSorvaneLensShading;
         d.lsctable = {0, 17, 100, {d.input[0].ppu8Plane[0]}, {68}};
       },
       "2 < lscrow && lscrow <= hrows"},
      {[](SorvaneDesc& d) {
         d.stepmask |= kSorvaneLensShading;
         d.lsctable = {0, 17, 13, {d.input[0].ppu8Plane[0], d.input[0].ppu8Plane[0]}, {68, 68}};
       },
       "lsc.ppu8Plane[plane] != nullptr"},
      {[](SorvaneDesc& d) { d.count = 0; }, "(0 < md->count)"},
      // The slots past the two frames are empty.
      {[](SorvaneDesc& d) { d.count = 16; }, "frame.ppu8Plane[0] != nullptr"},
      {[](SorvaneDesc& d) { d.input[1].ppu8Plane[0] = nullptr; }, "frame.ppu8Plane[0] != nullptr"},
      {[](SorvaneDesc& d) { d.tilesize = 8; }, "16 <= md->tilesize"},
      {[](SorvaneDesc& d) { d.tilesize = 128; }, "16 <= md->tilesize"},
      {[](SorvaneDesc& d) { d.tilesize = 1; }, "16 <= md->tilesize"},  // 1 is a power of two
      // The lowest integer passes as a power of two, without overflowing on the way.
      {[](SorvaneDesc& d) { d.tilesize = INT_MIN; }, "16 <= md->tilesize"},
      // A black level at the white level of the depth: the white level filled in is no higher.
      {[](SorvaneDesc& d) { d.blacklevel[0] = 1023; }, "md->blacklevel[cn] < md->whitelevel[cn]"},
      // The white level of the last position is filled in below its black level.
      {[](SorvaneDesc& d) { d.blacklevel[3] = 20000; }, "md->blacklevel[cn] < md->whitelevel[cn]"},
      {[](SorvaneDesc& d) { d.input[1].i32Width -= 2; }, "frame.i32Width"},
      {[](SorvaneDesc& d) { d.input[1].pi32Pitch[0] += 2; }, "frame.pi32Pitch[0] == first"},
      {[](SorvaneDesc& d) { d.input[0].pi32Pitch[0] = d.input[1].pi32Pitch[0] = 401; },
       "first.pi32Pitch[0] % 2 == 0"},
      {[](SorvaneDesc& d) { d.input[0].pi32Pitch[0] = d.input[1].pi32Pitch[0] = 398; },
       "first.pi32Pitch[0] % 2 == 0 && first.pi32Pitch[0] / 2 >= first.i32Width"},
      // The crop of 192 x 192 has half planes of 96 x 96.
      {[](SorvaneDesc& d) {
         d.stepmask |= kSorvaneLensShading;
         d.lsctable = {0, 17, 97, {}, {68, 68, 68, 68}};
         std::fill_n(d.lsctable.ppu8Plane, 4, d.input[0].ppu8Plane[0]);
       },
       "2 < lscrow && lscrow <= hrows"},
      {[](SorvaneDesc& d) {
         d.stepmask |= kSorvaneLensShading;
         d.lsctable = {0, 97, 13, {}, {388, 388, 388, 388}};
         std::fill_n(d.lsctable.ppu8Plane, 4, d.input[0].ppu8Plane[0]);
       },
       "2 < lsccol && lsccol <= hcols"},
      {[](SorvaneDesc& d) {
         d.stepmask |= kSorvaneLensShading;
         d.lsctable = {0, 17, 13, {}, {68, 68, 68, 64}};
         std::fill_n(d.lsctable.ppu8Plane, 4, d.input[0].ppu8Plane[0]);
       },
       "lsc.ppu8Plane[plane] != nullptr && lsc.pi32Pitch[plane] >= lsccol"},
      // 130 leaves a crop of 128, no more than four tiles of 32.
      {[](SorvaneDesc& d) { d.input[0].i32Height = d.input[1].i32Height = 130; },
       "(brows % 2 == 0) && (brows > 4 * tilesize)"},
      {[](SorvaneDesc& d) { d.input[0].i32Width = d.input[1].i32Width = 130; },
       "(bcols % 2 == 0) && (bcols > 4 * tilesize)"},
      {[](SorvaneDesc& d) {
         d.stepmask = 0;
         d.input[0].i32Height = d.input[1].i32Height = 16;
       },
       "brows > 0 && bcols > 0"},
      {[](SorvaneDesc& d) { d.input[0].i32Width = d.input[1].i32Width = INT_MIN; },
       "brows > 0 && bcols > 0"},
  };
  const Frame frame = shoot(Scene::textured({200, 200}), {});
  for (const auto& [spoil, message] : cases) {
    FusedBurst fused({frame, frame}, {});
    spoil(fused);
    const LogCapture log;
    errno = 0;
    EXPECT_EQ(fused.run(), 2);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(log.contains(std::string("sorvane_check failed : ") + message)) << message;
    EXPECT_EQ(maxDifference(fused.merged(), frame.raw), 0);
  }
}

// Each limit of the checks lets its own value through; a white level at or below the black level
// is filled in from the depth of the frames.
TEST(TileFusion, AcceptsTheLimitsOfItsChecks) {
  struct Case {
    void (*adjust)(SorvaneDesc&);
    std::array<int, 4> white;
  };
  constexpr std::array<int, 4> kDepthWhite = {4095, 4095, 4095, 4095};
  const Case cases[] = {
      {[](SorvaneDesc& d) { std::fill_n(d.whitelevel, 4, SHRT_MAX); },
       {32767, 32767, 32767, 32767}},
      {[](SorvaneDesc& d) { std::fill_n(d.blacklevel, 4, 0); }, kDepthWhite},
      {[](SorvaneDesc& d) {
         d.whitelevel[1] = 2000;
         d.whitelevel[2] = d.blacklevel[2];
       },
       {4095, 2000, 4095, 4095}},
      // 100 x 0.01 rounds to exactly 1 in single precision.
      {[](SorvaneDesc& d) {
         d.ispgain = 1;
         d.sensorgain = 0.01f;
       },
       kDepthWhite},
      {[](SorvaneDesc& d) { d.tilesize = 16; }, kDepthWhite},
  };
  const Frame frame = shoot(Scene::textured({200, 200}), {.depth = 12});
  for (const Case& c : cases) {
    FusedBurst fused({frame, frame}, {});
    c.adjust(fused);
    EXPECT_EQ(fused.run(), kOk);
    EXPECT_THAT(fused.whitelevel, testing::ElementsAreArray(c.white));
  }
}

// The size check that callers make beforehand agrees with the fusion's own, on both sides of each
// limit and for both tile sizes the pipeline uses.
TEST(TileFusion, FitsExactlyTheSizesItAccepts) {
  const std::tuple<int, int, int> cases[] = {
      {146, 146, 32}, {144, 146, 32}, {146, 144, 32}, {64, 64, 32},
      {274, 274, 64}, {272, 274, 64}, {274, 272, 64}, {146, 146, 64},
  };
  for (const auto& [width, height, tilesize] : cases) {
    SCOPED_TRACE(testing::Message() << width << " x " << height << ", tiles of " << tilesize);
    const Frame frame = shoot(Scene::textured({width, height}), {});
    FusedBurst fused({frame, frame}, {});
    fused.tilesize = tilesize;
    EXPECT_EQ(fused.run() == kOk, SorvaneFusionFits(width, height, tilesize));
  }
}

}  // namespace
}  // namespace zephyl::test
