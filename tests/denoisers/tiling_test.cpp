// The denoisers' tiling, coding and job handling, judged with written nets whose result is known:
// an identity must give the image back, a net that clears channel 0 must remove red.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dsp/model_container.h"
#include "platform/call_observer.h"
#include "runners/denoise_tiles.h"
#include "runners/raw_denoiser.h"
#include "runners/rgb_denoiser.h"
#include "runners/rgb_models.h"
#include "support/environment.h"
#include "support/test_nets.h"

namespace zephyl {
namespace {

constexpr int kBits = 14;
constexpr int kMost = (1 << kBits) - 1;

std::vector<uint16_t> randomSamples(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> sample(0, kMost);
  std::vector<uint16_t> samples(count);
  for (uint16_t& s : samples) s = static_cast<uint16_t>(sample(random));
  return samples;
}

// Whether row (or column) i lies where two tiles of the RGB grid blend.
bool inOverlap(int i) { return i >= kTileStep && i % kTileStep < kTileOverlap; }

struct RgbCase {
  int width, height, mode, rawFormat;
  int outBits = kBits;
};

class RgbTiling : public testing::TestWithParam<RgbCase> {};

PureluxRGBParam rgbParam(const RgbCase& c) {
  PureluxRGBParam param;
  Purelux_RGB_GetDefaultParam(&param);
  param.iWidth = c.width;
  param.iHeight = c.height;
  param.iUse_hta_rgb = c.mode;
  param.iRawformat = c.rawFormat;
  param.iModelindex_rgb = 34;
  param.iOutBits = c.outBits;
  return param;
}

// What a net that moves its input by (dy, dx) gives, sample by sample; the identity moves it by
// (0, 0). Every tile that covers a pixel adds its value, whole where its weight is 1 and
// trunc(weight x value) elsewhere. The weight is the product of a row's and a column's, which rise
// as 1 - (31 - i) / 31 over the 32 rows or columns after a neighbour and fall as (31 - j) / 31 over
// the 32 before one. The net sees the tile coded: each sample held to the table and coded, the
// 16-bit code on the DSP, the float one on the GPU, which takes the last tiles / 6 + 1 tiles in
// the mixed mode and all of them in the GPU-only one. A tile cut by the image's right or bottom
// edge holds mid-grey beyond it, and over the first min(rows, columns, 64) columns past the edge
// the row's samples mirrored, then as many rows past the bottom edge the rows above mirrored, over
// that wider span. A value is the inverse table at the 16-bit code of what the net gives.
std::vector<uint16_t> expectedResult(const RgbCase& c, const std::vector<uint16_t>& image,
                                     int dy = 0, int dx = 0, int gpuClears = -1) {
  GammaTables tables;
  EXPECT_TRUE(buildRgbTables(rgbModelGeometry(rgbModelId(34)), kBits, c.outBits, &tables));
  const TileGrid grid = TileGrid::cover(c.height, c.width);
  const int tiles = grid.count();
  const int gpuShare = c.mode == 0 ? tiles : c.mode == 1 ? tiles / 6 + 1 : 0;
  const auto ramp = [](int i, int n, bool before, bool after) {
    if (before && i < kTileOverlap) {
      return 1.0F - static_cast<float>(kTileOverlap - 1 - i) / (kTileOverlap - 1);
    }
    if (after && i >= n - kTileOverlap) {
      return static_cast<float>(kTileOverlap - 1 - (i - (n - kTileOverlap))) / (kTileOverlap - 1);
    }
    return 1.0F;
  };
  std::vector<uint16_t> result(image.size(), 0);
  std::vector<float> coded(size_t{kTileSide} * kTileSide);
  const auto at = [&](int y, int x) -> float& { return coded[size_t(y) * kTileSide + x]; };
  for (int t = 0; t < tiles; ++t) {
    const bool onGpu = t >= tiles - gpuShare;
    const int rows = std::min(kTileSide, c.height - grid.originY[t]);
    const int columns = std::min(kTileSide, c.width - grid.originX[t]);
    const int extent = std::min({rows, columns, 64});
    const int right = std::min(columns + extent, kTileSide);
    for (int k = 0; k < 3; ++k) {
      const auto sample = [&](int y, int x) {
        return ((size_t(grid.originY[t]) + y) * c.width + grid.originX[t] + x) * 3 + k;
      };
      std::fill(coded.begin(), coded.end(), onGpu ? 32767.0F / 65535.0F : 32767.0F);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
          const int s = std::min<int>(image[sample(y, x)], tables.maxIn);
          at(y, x) = onGpu ? tables.forward[s] : tables.forward16[s];
        }
        for (int x = columns; x < right; ++x) at(y, x) = at(y, 2 * columns - 1 - x);
      }
      for (int y = rows; y < std::min(rows + extent, kTileSide); ++y) {
        for (int x = 0; x < right; ++x) at(y, x) = at(2 * rows - 1 - y, x);
      }
      for (int y = 0; y < rows; ++y) {
        const float wy = ramp(y, rows, !grid.firstRow(t), !grid.lastRow(t));
        for (int x = 0; x < columns; ++x) {
          const float w = wy * ramp(x, columns, !grid.firstColumn(t), !grid.lastColumn(t));
          const int sy = y + dy, sx = x + dx;
          const bool inside = sy >= 0 && sy < kTileSide && sx >= 0 && sx < kTileSide;
          const float v = inside ? at(sy, sx) : 0.0F;
          const int code =
              onGpu ? (v > 0.0F ? (v < 1.0F ? static_cast<int>(v * 65535.0F) : 65535) : 0)
                    : static_cast<int>(v);
          const uint16_t value = onGpu && k == gpuClears ? 0 : tables.inverse[code];
          result[sample(y, x)] += w == 1.0F ? value : static_cast<uint16_t>(w * value);
        }
      }
    }
  }
  return result;
}

TEST_P(RgbTiling, IdentityNetReturnsTheImage) {
  const RgbCase c = GetParam();
  const test::TestDenoiser net = test::channelGainNet(3, {1, 1, 1});
  const DenoiserModel model = net.model();
  const PureluxRGBParam param = rgbParam(c);
  PureluxRGBHandle* handle = nullptr;
  ASSERT_EQ(initRgbDenoiser(&handle, &param, &model), kOk);

  // Some samples lie above the 14 bits, up to 65535: the tables hold them to white.
  std::vector<uint16_t> original = randomSamples(size_t(c.width) * c.height * 3, 5);
  for (size_t i = 0; i < original.size(); i += 101) original[i] = uint16_t(kMost + 1 + i % 49152);
  std::vector<uint16_t> image = original;
  ASSERT_EQ(Purelux_RGB(handle, &param, image.data()), kOk);
  int worstInside = 0, worstOverlap = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      for (int k = 0; k < 3; ++k) {
        const size_t at = (size_t(y) * c.width + x) * 3 + k;
        const int error = std::abs(image[at] - std::min<int>(original[at], kMost));
        int& worst = inOverlap(y) || inOverlap(x) ? worstOverlap : worstInside;
        worst = std::max(worst, error);
      }
    }
  }
  EXPECT_LE(worstInside, 1);
  EXPECT_LE(worstOverlap, 5);
  // And to the bit: the tiles of several workers, their overlaps and the copy back.
  const std::vector<uint16_t> expected = expectedResult(c, original);
  for (size_t i = 0; i < image.size(); ++i) {
    ASSERT_EQ(image[i], expected[i]) << "pixel " << i / 3 % c.width << ", " << i / 3 / c.width;
  }

  // The blend of tiles from several workers gives the same bytes on every run.
  std::vector<uint16_t> again = original;
  ASSERT_EQ(Purelux_RGB(handle, &param, again.data()), kOk);
  EXPECT_EQ(again, image);
  EXPECT_EQ(Purelux_UnInit_RGB(handle), kOk);
}

INSTANTIATE_TEST_SUITE_P(SizesModesOrders, RgbTiling,
                         testing::Values(RgbCase{1000, 700, 2, 0}, RgbCase{1000, 700, 1, 1},
                                         RgbCase{1000, 700, 0, 2}, RgbCase{1457, 993, 1, 0},
                                         RgbCase{513, 512, 2, 0}, RgbCase{37, 23, 1, 0},
                                         RgbCase{1, 1, 2, 2}, RgbCase{3, 600, 0, 0}));

// Tiles of 512 overlapping by 32 step 480 apart: n of them cover 32 + 480 n, so a side of exactly
// that takes n and one more pixel takes n + 1. The jobs share the DSP's tiles in four runs of
// floor(D k / 4), and the mixed mode leaves the GPU the last T / 6 + 1.
TEST(RgbDenoiser, TilesCoverTheImageAndShareOutAsCounted) {
  const struct {
    int side, count;
  } sides[] = {{1, 1}, {512, 1}, {513, 2}, {992, 2}, {993, 3}, {1472, 3}, {3000, 7}, {4000, 9}};
  for (const auto& [side, count] : sides) {
    SCOPED_TRACE(side);
    const TileGrid grid = TileGrid::cover(side, 600);
    EXPECT_EQ(grid.rows, count);
    EXPECT_EQ(grid.paddedHeight, 32 + 480 * count);
    const TileGrid across = TileGrid::cover(600, side);
    EXPECT_EQ(across.columns, count);
    EXPECT_EQ(across.paddedWidth, 32 + 480 * count);
    ASSERT_EQ(across.count(), 2 * count);
    EXPECT_EQ(across.originX.back(), 480 * (count - 1));
    EXPECT_EQ(across.originY.back(), 480);
  }
  // A 4000 x 3000 image: 63 tiles, 11 on the GPU share, 52 on the DSP in runs of 13.
  const TileGrid photo = TileGrid::cover(3000, 4000);
  ASSERT_EQ(photo.count(), 63);
  for (int k = 0; k < kDspJobs; ++k) {
    const TileRange range = jobTiles(63 - (63 / 6 + 1), kDspJobs, k);
    EXPECT_EQ(range.first, 13 * k);
    EXPECT_EQ(range.end, 13 * (k + 1));
  }
  const int uneven[] = {0, 2, 5, 7, 10};
  for (int k = 0; k < kDspJobs; ++k) {
    EXPECT_EQ(jobTiles(10, kDspJobs, k).first, uneven[k]);
    EXPECT_EQ(jobTiles(10, kDspJobs, k).end, uneven[k + 1]);
  }
}

// A net that looks past its pixel shows what a tile holds beyond the image: the mirrored border to
// its extent, then mid-grey, and zeros beyond the tile. Shifts up to the extent and one past it,
// right, down and to the corner, in tiles cut on both sides, one cut narrower than the extent, and
// a grid whose last row and column are cut, where one tile is cut on one side only.
TEST(RgbDenoiser, ClippedTilesHoldTheMirroredBorderThenGrey) {
  const struct {
    RgbCase size;
    std::vector<std::pair<int, int>> shifts;
  } cases[] = {
      {{100, 80, 2, 0}, {{0, 1}, {0, 64}, {0, 65}, {1, 0}, {64, 0}, {65, 0}, {1, 1}, {64, 64}}},
      {{37, 90, 0, 1}, {{0, 37}, {0, 38}, {1, 1}, {0, -1}}},
      {{700, 530, 1, 2}, {{0, 1}, {1, 1}, {-1, -1}, {0, 64}, {0, 65}, {65, 0}}},
      // At 16 bits a count of the grey's code shows.
      {{100, 80, 2, 0, 16}, {{0, 65}}},
      {{100, 80, 0, 0, 16}, {{65, 0}}},
  };
  for (const auto& [size, shifts] : cases) {
    const std::vector<uint16_t> original = randomSamples(size_t(size.width) * size.height * 3, 11);
    for (const auto& [dy, dx] : shifts) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " in mode "
                                      << size.mode << ", shifted by " << dy << ", " << dx);
      const test::TestDenoiser net = test::shiftNet(3, dy, dx);
      const DenoiserModel model = net.model();
      const PureluxRGBParam param = rgbParam(size);
      PureluxRGBHandle* handle = nullptr;
      ASSERT_EQ(initRgbDenoiser(&handle, &param, &model), kOk);
      std::vector<uint16_t> image = original;
      ASSERT_EQ(Purelux_RGB(handle, &param, image.data()), kOk);
      const std::vector<uint16_t> expected = expectedResult(size, original, dy, dx);
      size_t wrong = 0;
      for (size_t i = 0; i < image.size(); ++i) wrong += image[i] != expected[i];
      EXPECT_EQ(wrong, 0u);
      Purelux_UnInit_RGB(handle);
    }
  }
}

TEST(RgbDenoiser, ClearingANetworkChannelRemovesTheChannelItReads) {
  // Format 0 feeds image channels 2, 1, 0 to network channels 0, 1, 2; format 1 channels 2, 0, 1;
  // format 2 channels 0, 1, 2.
  const struct {
    std::vector<float> gains;
    int rawFormat, cleared;
  } cases[] = {{{0, 1, 1}, 0, 2}, {{0, 1, 1}, 1, 2}, {{0, 1, 1}, 2, 0},
               {{1, 0, 1}, 0, 1}, {{1, 0, 1}, 1, 0}, {{1, 0, 1}, 2, 1}};
  for (const auto& [gains, rawFormat, cleared] : cases) {
    const test::TestDenoiser net = test::channelGainNet(3, gains);
    const DenoiserModel model = net.model();
    const PureluxRGBParam param = rgbParam({600, 520, 1, rawFormat});
    PureluxRGBHandle* handle = nullptr;
    ASSERT_EQ(initRgbDenoiser(&handle, &param, &model), kOk);
    std::vector<uint16_t> image(600 * 520 * 3, 9000);
    ASSERT_EQ(Purelux_RGB(handle, &param, image.data()), kOk);
    for (size_t i = 0; i < image.size(); ++i) {
      ASSERT_NEAR(image[i], i % 3 == size_t(cleared) ? 0 : 9000, 5) << rawFormat << " " << i;
    }
    Purelux_UnInit_RGB(handle);
  }
}

// In the mixed mode the last T / 6 + 1 of the T tiles run on the GPU share: with a DSP net that
// keeps every channel and a GPU net that clears network channel 0, that channel is gone exactly
// where those tiles write, blended with their neighbours' in the overlaps.
TEST(RgbDenoiser, TheGpuShareTakesTheLastTiles) {
  const test::TestDenoiser identity = test::channelGainNet(3, {1, 1, 1});
  const test::TestDenoiser cleared = test::channelGainNet(3, {0, 1, 1});
  const test::TestDenoiser mixed{identity.container, cleared.engine};
  const DenoiserModel model = mixed.model();
  // 5 tiles in a row (a share of 1), and 5 x 2 (a share of 2).
  for (const RgbCase size : {RgbCase{2432, 100, 1, 0}, RgbCase{2432, 600, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    const PureluxRGBParam param = rgbParam(size);
    PureluxRGBHandle* handle = nullptr;
    ASSERT_EQ(initRgbDenoiser(&handle, &param, &model), kOk);
    const std::vector<uint16_t> original = randomSamples(size_t(size.width) * size.height * 3, 17);
    std::vector<uint16_t> image = original;
    ASSERT_EQ(Purelux_RGB(handle, &param, image.data()), kOk);
    const std::vector<uint16_t> expected = expectedResult(size, original, 0, 0, 2);
    size_t wrong = 0;
    for (size_t i = 0; i < image.size(); ++i) wrong += image[i] != expected[i];
    EXPECT_EQ(wrong, 0u);
    Purelux_UnInit_RGB(handle);
  }
}

long cancelAfter(long, long, void* user) {
  auto* left = static_cast<std::atomic<int>*>(user);
  return left->fetch_sub(1) <= 0 ? kCancelled : 0;
}

TEST(RgbDenoiser, FailuresAndCancelsLeaveTheImage) {
  const std::vector<uint16_t> original = randomSamples(1100 * 700 * 3, 7);
  // A container whose net image is cut short: every DSP tile fails, with a code of its own.
  test::TestDenoiser shortImage = test::channelGainNet(3, {1, 1, 1});
  ContainerContents contents;
  ASSERT_TRUE(readContainer(shortImage.container, &contents));
  contents.image = contents.image.first(64);
  shortImage.container = writeContainer(contents, "short image");
  struct Case {
    test::TestDenoiser net;
    int mode;
    int cancelAfterCalls;  // -1: never
    Status expected;
  };
  const Case cases[] = {
      {test::mismatchedNet(3, 4), 2, -1, kHtpBadArgument},  // every DSP tile fails
      {test::mismatchedNet(3, 4), 1, -1, kHtpBadArgument},  // and the DSP jobs rank first
      // The GPU share's net wants four channels and gets three: its failure is returned.
      {test::engineMismatchedNet(3, 4), 1, -1, -1},
      // Both fail, each with its own code: the GPU share, ranked after the four jobs, gives
      // the result.
      {{shortImage.container, test::engineMismatchedNet(3, 4).engine}, 1, -1, kBadArgument},
      {test::channelGainNet(3, {1, 1, 1}), 1, 3, kOk},  // cancelled: 0, image unchanged
      {test::channelGainNet(3, {1, 1, 1}), 0, 0, kOk},
  };
  for (const Case& c : cases) {
    const DenoiserModel model = c.net.model();
    std::atomic<int> calls{c.cancelAfterCalls};
    PureluxRGBParam param = rgbParam({1100, 700, c.mode, 0});
    if (c.cancelAfterCalls >= 0) {
      param.pfnCallback = cancelAfter;
      param.pUserData = &calls;
    }
    PureluxRGBHandle* handle = nullptr;
    ASSERT_EQ(initRgbDenoiser(&handle, &param, &model), kOk);
    std::vector<uint16_t> image = original;
    const Status status = Purelux_RGB(handle, &param, image.data());
    if (c.expected >= 0) {
      EXPECT_EQ(status, c.expected);
    } else {
      EXPECT_NE(status, kOk);
    }
    EXPECT_EQ(image, original);
    Purelux_UnInit_RGB(handle);
  }
}

TEST(RgbDenoiser, InitReturnsWhatFails) {
  PureluxRGBParam param = rgbParam({64, 64, 1, 0});
  PureluxRGBHandle* handle = nullptr;
  // A model that is not built in.
  param.iModelindex_rgb = 0;
  EXPECT_EQ(Purelux_Init_RGB(&handle, &param), kBadArgument);
  EXPECT_EQ(Purelux_UnInit_RGB(handle), kOk);
  EXPECT_EQ(Purelux_UnInit_RGB(nullptr), kFailed);

  // An engine image that the engine refuses: the net's creation result, in both engine modes.
  test::TestDenoiser net = test::channelGainNet(3, {1, 1, 1});
  net.engine.image.resize(net.engine.image.size() / 2);
  const DenoiserModel broken = net.model();
  for (const int mode : {0, 1}) {
    param.iUse_hta_rgb = mode;
    EXPECT_NE(initRgbDenoiser(&handle, &param, &broken), kOk);
    Purelux_UnInit_RGB(handle);
  }
  // A container that is none.
  param.iUse_hta_rgb = 2;
  test::TestDenoiser garbage = test::channelGainNet(3, {1, 1, 1});
  garbage.container.assign(300, 7);
  const DenoiserModel noContainer = garbage.model();
  EXPECT_EQ(initRgbDenoiser(&handle, &param, &noContainer), kHtpBadContainer);
  // What a failed init leaves takes no image.
  std::vector<uint16_t> image(64 * 64 * 3, 77);
  EXPECT_EQ(Purelux_RGB(handle, &param, image.data()), kBadArgument);
  EXPECT_EQ(image, std::vector<uint16_t>(image.size(), 77));
  Purelux_UnInit_RGB(handle);

  // A mode beyond the three.
  param.iUse_hta_rgb = 3;
  const test::TestDenoiser keeps = test::channelGainNet(3, {1, 1, 1});
  const DenoiserModel identity = keeps.model();
  EXPECT_EQ(initRgbDenoiser(&handle, &param, &identity), kBadArgument);
  Purelux_UnInit_RGB(handle);
  // Depths of 1 to 16 bits and channel orders 0 to 2 run; others leave the image as it was.
  param.iUse_hta_rgb = 2;
  ASSERT_EQ(initRgbDenoiser(&handle, &param, &identity), kOk);
  const struct {
    int inBits, outBits, rawFormat;
    Status expected;
  } runs[] = {{16, 16, 0, kOk},          {1, 1, 2, kOk},
              {17, 14, 0, kBadArgument}, {14, 17, 0, kBadArgument},
              {0, 14, 0, kBadArgument},  {14, 0, 0, kBadArgument},
              {14, 14, 3, kBadArgument}, {14, 14, -1, kBadArgument}};
  for (const auto& run : runs) {
    PureluxRGBParam each = param;
    each.iInBits = run.inBits;
    each.iOutBits = run.outBits;
    each.iRawformat = run.rawFormat;
    std::fill(image.begin(), image.end(), uint16_t{77});
    EXPECT_EQ(Purelux_RGB(handle, &each, image.data()), run.expected)
        << run.inBits << " " << run.outBits << " " << run.rawFormat;
    if (run.expected != kOk) {
      EXPECT_EQ(image, std::vector<uint16_t>(image.size(), 77));
    }
  }
  Purelux_UnInit_RGB(handle);
}

// ---- RAW ---------------------------------------------------------------------------------

struct RawCase {
  int width, height, mode;
};

class RawTiling : public testing::TestWithParam<RawCase> {};

PureluxParam rawParam(const RawCase& c, int bayerCode) {
  PureluxParam param;
  Purelux_GetDefaultParam(&param);
  param.iWidth = c.width;
  param.iHeight = c.height;
  param.iUse_hta = c.mode;
  param.iBayerCode = bayerCode;
  param.iModelindex = 11;
  return param;
}

// Runs a frame through a RAW denoiser made from `net`; the result code.
Status denoiseFrame(const test::TestDenoiser& net, const PureluxParam& param,
                    std::vector<uint16_t>& frame, ProcessCallback callback = nullptr,
                    void* user = nullptr) {
  const DenoiserModel model = net.model();
  PureluxHandle* handle = nullptr;
  Status status = initRawDenoiser(&handle, &param, &model);
  if (status == kOk) status = Pureluxcpu_Init(nullptr, handle, &param);
  if (status == kOk) status = Purelux(handle, &param, frame.data(), callback, user);
  Pureluxcpu_UnInit(nullptr, handle, &param);
  Purelux_UnInit(handle);
  return status;
}

TEST_P(RawTiling, IdentityNetReturnsTheFrameInEveryPattern) {
  const RawCase c = GetParam();
  const test::TestDenoiser net = test::channelGainNet(4, {1, 1, 1, 1});
  const std::vector<uint16_t> original = randomSamples(size_t(c.width) * c.height, 3);
  for (int bayerCode = 0; bayerCode < 4; ++bayerCode) {
    std::vector<uint16_t> frame = original;
    ASSERT_EQ(denoiseFrame(net, rawParam(c, bayerCode), frame), kOk);
    int worst = 0;
    for (size_t i = 0; i < frame.size(); ++i)
      worst = std::max(worst, std::abs(frame[i] - original[i]));
    EXPECT_LE(worst, 1) << "pattern " << bayerCode;
  }
}

// Sides with a phase shift whose padding would be -1, that fill the mosaic exactly, or that are
// smaller than the padding.
INSTANTIATE_TEST_SUITE_P(SizesModes, RawTiling,
                         testing::Values(RawCase{1888, 1022, 2}, RawCase{2848, 1022, 1},
                                         RawCase{1022, 1888, 0}, RawCase{1024, 1024, 1},
                                         RawCase{2050, 1024, 2}, RawCase{6, 4, 1},
                                         RawCase{40, 98, 0}));

// A network value that is not a number counts as black, on the processor and the GPU share alike.
TEST(RawDenoiser, ClearingNetworkChannelZeroRemovesRedInEveryPattern) {
  const test::TestDenoiser cleared = test::channelGainNet(4, {0, 1, 1, 1});
  const test::TestDenoiser notANumber =
      test::channelGainNet(4, {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1});
  // Where red sits in each pattern: BGGR, RGGB, GRBG, GBRG.
  const int redRow[4] = {1, 0, 0, 1}, redColumn[4] = {1, 0, 1, 0};
  for (int run = 0; run < 6; ++run) {
    const int bayerCode = run % 4, mode = run < 4 ? 1 : 0;
    const test::TestDenoiser& net = run < 4 ? cleared : notANumber;
    SCOPED_TRACE(testing::Message() << "run " << run);
    std::vector<uint16_t> frame(1100 * 60, 5000);
    ASSERT_EQ(denoiseFrame(net, rawParam({1100, 60, mode}, bayerCode), frame), kOk);
    for (int y = 0; y < 60; ++y) {
      for (int x = 0; x < 1100; ++x) {
        const bool red = y % 2 == redRow[bayerCode] && x % 2 == redColumn[bayerCode];
        ASSERT_NEAR(frame[size_t(y) * 1100 + x], red ? 0 : 5000, 1)
            << bayerCode << " " << y << " " << x;
      }
    }
  }
}

// The built-in dither moves each result by less than half of one 8-bit step in the gamma domain,
// and uses nearly all of that room: each output lies between the inverse curve at the forward
// code less and more 0.001961 x 65535, and some come near each end, in both modes.
TEST(RawDenoiser, TheDitherStaysWithinHalfAByteStep) {
  constexpr int kWidth = 1100, kHeight = 60, kMax = (1 << 14) - 1;
  constexpr double kRoom = 0.001961 * 65535;
  std::vector<uint16_t> original = randomSamples(size_t{kWidth} * kHeight, 5);
  // Samples above the input depth read as its largest value.
  for (size_t i = 0; i < original.size(); i += 97) original[i] = uint16_t(kMax + 1 + i % 49152);
  const auto forward = [](int x) {
    const auto f = static_cast<float>(std::pow(double(x) / kMax, 1.0 / 2.2));
    return static_cast<int>(f * 65535.0F);
  };
  const auto inverse = [](int j) {
    return static_cast<int>(kMax * std::pow(std::clamp(j, 0, 65535) / 65535.0, 2.2));
  };
  const test::TestDenoiser identity = test::channelGainNet(4, {1, 1, 1, 1});
  // Without the dither the inverse curve is taken at the forward code exactly, both truncated:
  // from the DSP's 16-bit codes and from the engine's float levels alike, which truncate too.
  // Only 1 asks for the dither.
  for (const int mode : {2, 0}) {
    for (const int addNoise : {0, 2, -1}) {
      PureluxParam param = rawParam({kWidth, kHeight, mode}, 1);
      param.iAdd_noise = addNoise;
      std::vector<uint16_t> frame = original;
      ASSERT_EQ(denoiseFrame(identity, param, frame), kOk);
      int wrong = 0;
      for (size_t i = 0; i < frame.size(); ++i)
        wrong += frame[i] != inverse(forward(std::min<int>(original[i], kMax)));
      EXPECT_EQ(wrong, 0) << mode << " " << addNoise;
    }
  }
  std::vector<std::vector<uint16_t>> dithered;
  for (const int mode : {2, 0}) {
    SCOPED_TRACE(mode);
    PureluxParam param = rawParam({kWidth, kHeight, mode}, 1);
    param.iAdd_noise = 1;
    std::vector<uint16_t> frame = original;
    ASSERT_EQ(denoiseFrame(identity, param, frame), kOk);
    int outside = 0, nearLow = 0, nearHigh = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
      const int code = forward(std::min<int>(original[i], kMax));
      const int low = inverse(static_cast<int>(code - kRoom - 1.5)),
                high = inverse(static_cast<int>(code + kRoom + 1.5));
      outside += frame[i] < low || frame[i] > high;
      nearLow += frame[i] <= inverse(code - 110) && inverse(code - 110) < inverse(code);
      nearHigh += frame[i] >= inverse(code + 110) && inverse(code + 110) > inverse(code);
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(nearLow, 0);
    EXPECT_GT(nearHigh, 0);
    dithered.push_back(frame);
  }
  // The processor and the GPU stage add the same table with the same sign: the two results are
  // those of the same code, up to the stage's float rounding.
  int apart = 0;
  for (size_t i = 0; i < original.size(); ++i)
    apart += std::abs(dithered[0][i] - dithered[1][i]) > 1;
  EXPECT_EQ(apart, 0);
}

// In the mixed mode the last floor(8 T / 30) of the T tiles run on the GPU share. With a DSP net
// that keeps every channel and a GPU net that clears red, red is gone exactly where those tiles'
// cores reach the frame: each tile writes its 512 quads less 16 at every side it shares with
// another tile, the tiles lie 480 quads apart, and the frame starts 48 pixels into the mosaic.
TEST(RawDenoiser, TheGpuShareTakesTheLastTilesUpToTheirCores) {
  const test::TestDenoiser identity = test::channelGainNet(4, {1, 1, 1, 1});
  const test::TestDenoiser cleared = test::channelGainNet(4, {0, 1, 1, 1});
  const test::TestDenoiser mixed{identity.container, cleared.engine};
  const struct {
    int width, height;
    int top, left;  // of the frame's part that the GPU share writes
  } cases[] = {
      // 4 x 3 tiles, the share is tiles 9 to 11: row 2 from column 1.
      {3000, 2000, 2 * (960 + 16) - 48, 2 * (480 + 16) - 48},
      // 5 x 4 tiles, the share is tiles 15 to 19: the whole of row 3.
      {4000, 3000, 2 * (1440 + 16) - 48, 0},
      // 7 x 2 tiles, the share is tiles 11 to 13: row 1 from column 4.
      {6000, 1100, 2 * (480 + 16) - 48, 2 * (1920 + 16) - 48},
      // 5 x 3 tiles, the share is tiles 11 to 14 (8 x 15 / 30 = 4): row 2 from column 1.
      {4000, 2000, 2 * (960 + 16) - 48, 2 * (480 + 16) - 48},
      // 11 x 1 tiles, the share is tiles 9 and 10 (8 x 11 / 30 = 2.93 rounds down).
      {9700, 900, 0, 2 * (4320 + 16) - 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    std::vector<uint16_t> frame(size_t(c.width) * c.height, 5000);
    ASSERT_EQ(denoiseFrame(mixed, rawParam({c.width, c.height, 1}, 1), frame), kOk);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool cleared = y % 2 == 0 && x % 2 == 0 && y >= c.top && x >= c.left;
        wrong += std::abs(frame[size_t(y) * c.width + x] - (cleared ? 0 : 5000)) > 1;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Each tile writes only quads at least 16 inside it, except at the mosaic's outer edges: through a
// net that sees 16 quads around each quad, a flat frame stays flat, on the DSP and the GPU share,
// also where one job's tile meets the next one's. A column of tiles and a row of them put
// neighbours below and beside each other in one job. (The frames leave the mosaic's padding its
// full 48 pixels, so that the net sees no zeros beyond the tiles at the frame's edges.)
TEST(RawDenoiser, TilesWriteOnlyWhatTheySeeWhole) {
  const test::TestDenoiser cross = test::crossNet(4);
  for (const RawCase c : {RawCase{900, 4000, 2}, RawCase{5000, 900, 2}, RawCase{3000, 2000, 2},
                          RawCase{3000, 2000, 1}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " in mode " << c.mode);
    std::vector<uint16_t> frame(size_t(c.width) * c.height, 5000);
    ASSERT_EQ(denoiseFrame(cross, rawParam(c, 1), frame), kOk);
    int wrong = 0;
    for (const uint16_t v : frame) wrong += std::abs(v - 5000) > 1;
    EXPECT_EQ(wrong, 0);
  }
}

// Makes the tiles of chosen DSP jobs fail, each job with a code of its own.
class FailingJobs final : public platform::CallObserver {
 public:
  explicit FailingJobs(std::vector<int> jobs) : jobs_(std::move(jobs)) {
    platform::setCallObserver(this);
  }
  ~FailingJobs() { platform::setCallObserver(nullptr); }
  FailingJobs(const FailingJobs&) = delete;
  FailingJobs& operator=(const FailingJobs&) = delete;

  static int codeOf(int job) { return 40 + job; }
  int observe(const platform::Call& call) override {
    if (call.service != platform::Service::kDspRunTile) return 0;
    const int job = static_cast<int>(call.arguments[0]);
    return std::find(jobs_.begin(), jobs_.end(), job) != jobs_.end() ? codeOf(job) : 0;
  }

 private:
  const std::vector<int> jobs_;  // read by every job's thread, never changed
};

// When jobs fail, the highest-numbered one's code is the result, in both DSP modes and both
// denoisers, and the frame or image keeps its samples. The RGB image's 6 tiles give each job one
// at least.
TEST(RawDenoiser, TheLastFailingJobGivesTheResult) {
  const test::TestDenoiser identity = test::channelGainNet(4, {1, 1, 1, 1});
  const std::vector<uint16_t> original = randomSamples(3000 * 2000, 13);
  const test::TestDenoiser rgbIdentity = test::channelGainNet(3, {1, 1, 1});
  const DenoiserModel rgbModel = rgbIdentity.model();
  const std::vector<uint16_t> rgbOriginal = randomSamples(1472 * 992 * 3, 13);
  const struct {
    std::vector<int> failing;
    int expected;
  } cases[] = {
      {{0}, 0}, {{3}, 3}, {{0, 1}, 1}, {{1, 2}, 2}, {{0, 3}, 3}, {{2, 1, 0}, 2},
  };
  for (const int mode : {1, 2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", expected job " << c.expected);
      std::vector<uint16_t> frame = original;
      Status status = kOk;
      {
        FailingJobs failing(c.failing);
        status = denoiseFrame(identity, rawParam({3000, 2000, mode}, 1), frame);
      }
      EXPECT_EQ(status, FailingJobs::codeOf(c.expected));
      EXPECT_EQ(frame, original);

      const PureluxRGBParam param = rgbParam({1472, 992, mode, 0});
      PureluxRGBHandle* handle = nullptr;
      ASSERT_EQ(initRgbDenoiser(&handle, &param, &rgbModel), kOk);
      std::vector<uint16_t> image = rgbOriginal;
      {
        FailingJobs failing(c.failing);
        status = Purelux_RGB(handle, &param, image.data());
      }
      EXPECT_EQ(status, FailingJobs::codeOf(c.expected)) << "RGB";
      EXPECT_EQ(image, rgbOriginal);
      Purelux_UnInit_RGB(handle);
    }
  }
}

TEST(RawDenoiser, FailuresAndCancelsLeaveTheFrame) {
  const std::vector<uint16_t> original = randomSamples(2100 * 1100, 9);
  const RawCase size{2100, 1100, 2};
  // Every DSP tile fails.
  std::vector<uint16_t> frame = original;
  EXPECT_EQ(denoiseFrame(test::mismatchedNet(4, 3), rawParam(size, 1), frame), kHtpBadArgument);
  EXPECT_EQ(frame, original);
  // Every tile of the GPU share fails, while the DSP jobs succeed.
  frame = original;
  const Status shareFailed =
      denoiseFrame(test::engineMismatchedNet(4, 3), rawParam({2100, 1100, 1}, 1), frame);
  EXPECT_NE(shareFailed, kOk);
  EXPECT_EQ(frame, original);
  // Cancels before the first tile, between tiles and after the jobs, in each mode.
  const test::TestDenoiser identity = test::channelGainNet(4, {1, 1, 1, 1});
  for (const int mode : {0, 1, 2}) {
    for (const int calls : {0, 2, 5, 6}) {  // the 6 tiles ask 6 times, the 7th is after them
      std::atomic<int> left{calls};
      frame = original;
      EXPECT_EQ(denoiseFrame(identity, rawParam({2100, 1100, mode}, 1), frame, cancelAfter, &left),
                kCancelled)
          << mode << " " << calls;
      EXPECT_EQ(frame, original);
    }
  }
  // A frame before Pureluxcpu_Init, and no frame.
  const DenoiserModel model = identity.model();
  const PureluxParam param = rawParam(size, 1);
  PureluxHandle* handle = nullptr;
  ASSERT_EQ(initRawDenoiser(&handle, &param, &model), kOk);
  EXPECT_EQ(Purelux(handle, &param, frame.data(), nullptr, nullptr), kOutOfMemory);
  ASSERT_EQ(Pureluxcpu_Init(nullptr, handle, &param), kOk);
  EXPECT_EQ(Purelux(handle, &param, nullptr, nullptr, nullptr), kBadArgument);
  // A gain that is not finite would fill the gamma tables with values that are no index.
  for (const float gain : {std::numeric_limits<float>::infinity(), 0.0F}) {
    PureluxParam strange = param;
    strange.fGainB = gain;
    frame = original;
    EXPECT_EQ(Purelux(handle, &strange, frame.data(), nullptr, nullptr), kBadArgument) << gain;
    EXPECT_EQ(frame, original);
  }
  // Depths of 1 to 16 bits run; others leave the frame as it was.
  for (const auto& [inBits, outBits, expected] : {std::tuple{16, 16, kOk},
                                                  {14, 17, kBadArgument},
                                                  {17, 14, kBadArgument},
                                                  {0, 14, kBadArgument}}) {
    PureluxParam depth = param;
    depth.iInBits = inBits;
    depth.iOutBits = outBits;
    frame = original;
    EXPECT_EQ(Purelux(handle, &depth, frame.data(), nullptr, nullptr), expected) << inBits;
    if (expected != kOk) {
      EXPECT_EQ(frame, original);
    }
  }
  Pureluxcpu_UnInit(nullptr, handle, &param);
  EXPECT_EQ(Purelux_UnInit(handle), kOk);
  EXPECT_EQ(Purelux_UnInit(nullptr), kOk);

  // What a failed init leaves takes no frame: a model that is not built in, and an engine image
  // that the engine refuses.
  PureluxParam unknown = param;
  unknown.iModelindex = 0;
  test::TestDenoiser broken = test::channelGainNet(4, {1, 1, 1, 1});
  broken.engine.image.resize(broken.engine.image.size() / 2);
  const DenoiserModel brokenModel = broken.model();
  for (const bool builtIn : {true, false}) {
    PureluxParam failing = builtIn ? unknown : param;
    failing.iUse_hta = 0;
    EXPECT_NE(builtIn ? Purelux_Init(&handle, &failing)
                      : initRawDenoiser(&handle, &failing, &brokenModel),
              kOk);
    EXPECT_EQ(Pureluxcpu_Init(nullptr, handle, &failing), kBadArgument);
    frame = original;
    EXPECT_EQ(Purelux(handle, &failing, frame.data(), nullptr, nullptr), kOutOfMemory);
    EXPECT_EQ(frame, original);
    Pureluxcpu_UnInit(nullptr, handle, &failing);
    Purelux_UnInit(handle);
  }

  // An odd side is no Bayer frame: with 1025 columns the mosaic of one tile is a column short.
  for (const auto& [width, height] : {std::pair{1025, 1000}, std::pair{1000, 1023}}) {
    std::vector<uint16_t> odd(size_t(width) * height, 100);
    const PureluxParam oddParam = rawParam({width, height, 2}, 0);
    ASSERT_EQ(initRawDenoiser(&handle, &oddParam, &model), kOk);
    EXPECT_EQ(Pureluxcpu_Init(nullptr, handle, &oddParam), kBadArgument) << width;
    EXPECT_EQ(Purelux(handle, &oddParam, odd.data(), nullptr, nullptr), kOutOfMemory);
    Pureluxcpu_UnInit(nullptr, handle, &oddParam);
    Purelux_UnInit(handle);
  }
}

// The model index names a model id through the index table; any other value is the id itself.
// Only the built-in id runs: the others are refused at init with the id in the log. A mode beyond
// the three is refused too.
TEST(RawDenoiser, InitTakesTheModelByIndexAndOnlyTheThreeModes) {
  PureluxParam param = rawParam({2100, 1100, 2}, 1);
  const struct {
    int index, id;
  } refused[] = {{0, 3391},   {10, 3471}, {12, 3492}, {30, 34513}, {32, 34517},
                 {64, 35925}, {65, 65},   {-1, -1},   {3369, 3369}};
  for (const auto& c : refused) {
    param.iModelindex = c.index;
    PureluxHandle* handle = nullptr;
    const test::LogCapture log;
    EXPECT_EQ(Purelux_Init(&handle, &param), kBadArgument) << c.index;
    EXPECT_TRUE(log.contains("Not support this model = " + std::to_string(c.id) + "!")) << c.index;
    Purelux_UnInit(handle);
  }
  for (const int index : {11, 3368}) {
    param.iModelindex = index;
    PureluxHandle* handle = nullptr;
    EXPECT_EQ(Purelux_Init(&handle, &param), kOk) << index;
    Purelux_UnInit(handle);
  }
  const test::TestDenoiser identity = test::channelGainNet(4, {1, 1, 1, 1});
  const DenoiserModel model = identity.model();
  for (const int mode : {-1, 3}) {
    param = rawParam({2100, 1100, mode}, 1);
    PureluxHandle* handle = nullptr;
    EXPECT_EQ(initRawDenoiser(&handle, &param, &model), kBadArgument) << mode;
    EXPECT_EQ(Pureluxcpu_Init(nullptr, handle, &param), kBadArgument) << mode;
    Purelux_UnInit(handle);
  }
  // A frame of another size than the one its buffers were made for is refused.
  {
    param = rawParam({2100, 1100, 2}, 1);
    PureluxHandle* handle = nullptr;
    ASSERT_EQ(initRawDenoiser(&handle, &param, &model), kOk);
    ASSERT_EQ(Pureluxcpu_Init(nullptr, handle, &param), kOk);
    const std::vector<uint16_t> original = randomSamples(2100 * 1100, 23);
    std::vector<uint16_t> frame = original;
    for (const auto& [width, height] : {std::pair{2102, 1100}, std::pair{2100, 1102}}) {
      PureluxParam other = param;
      other.iWidth = width;
      other.iHeight = height;
      EXPECT_EQ(Purelux(handle, &other, frame.data(), nullptr, nullptr), kBadArgument) << width;
      EXPECT_EQ(frame, original);
    }
    Pureluxcpu_UnInit(nullptr, handle, &param);
    Purelux_UnInit(handle);
  }
  // A pattern code below 0 names no phase: the frame's buffers are not made for it.
  param = rawParam({2100, 1100, 2}, -1);
  PureluxHandle* handle = nullptr;
  ASSERT_EQ(initRawDenoiser(&handle, &param, &model), kOk);
  EXPECT_EQ(Pureluxcpu_Init(nullptr, handle, &param), kBadArgument);
  Purelux_UnInit(handle);
}

long answerGiven(long, long, void* user) { return *static_cast<const long*>(user); }

// Only the cancel answer stops a run: a hook that answers anything else, just below or just above
// it included, lets every tile run.
TEST(RawDenoiser, OnlyTheCancelAnswerCancels) {
  const test::TestDenoiser identity = test::channelGainNet(4, {1, 1, 1, 1});
  const std::vector<uint16_t> original = randomSamples(2100 * 1100, 21);
  for (long answer : {1L, 5L, 7L}) {
    for (const int mode : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "answer " << answer << " mode " << mode);
      std::vector<uint16_t> frame = original;
      ASSERT_EQ(
          denoiseFrame(identity, rawParam({2100, 1100, mode}, 1), frame, answerGiven, &answer),
          kOk);
      int worst = 0;
      for (size_t i = 0; i < frame.size(); ++i)
        worst = std::max(worst, std::abs(frame[i] - original[i]));
      EXPECT_LE(worst, 1);
    }
  }
}

// Counts the DSP tiles that each job index runs.
class CountingJobs final : public platform::CallObserver {
 public:
  CountingJobs() { platform::setCallObserver(this); }
  ~CountingJobs() { platform::setCallObserver(nullptr); }
  CountingJobs(const CountingJobs&) = delete;
  CountingJobs& operator=(const CountingJobs&) = delete;

  int observe(const platform::Call& call) override {
    if (call.service == platform::Service::kDspRunTile) ++tiles[call.arguments[0]];
    return 0;
  }
  std::array<std::atomic<int>, 4> tiles{};
};

// Job k of the four runs the DSP tiles floor(D k / 4) to floor(D (k + 1) / 4), each once: with D
// tiles on the DSP, 9 in the mixed mode (12 less a share of 3) and 12 in the DSP-only one.
TEST(RawDenoiser, EachJobRunsItsShareOfTheTilesOnce) {
  const test::TestDenoiser identity = test::channelGainNet(4, {1, 1, 1, 1});
  const struct {
    int mode;
    std::array<int, 4> tiles;
  } cases[] = {{1, {2, 2, 2, 3}}, {2, {3, 3, 3, 3}}};
  for (const auto& c : cases) {
    std::vector<uint16_t> frame(3000 * 2000, 5000);
    CountingJobs counting;
    ASSERT_EQ(denoiseFrame(identity, rawParam({3000, 2000, c.mode}, 1), frame), kOk);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(counting.tiles[k], c.tiles[k]) << c.mode << " " << k;
  }
}

}  // namespace
}  // namespace zephyl
