// What sets the denoisers' models apart besides their weights: the RGB models' tile channels,
// plane order, sample coding and noise level, and the RAW models' packing and noise map. The
// tables are judged against a plain double-precision evaluation of their formula, the packing
// against where each colour of the frame must land.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "netwriter/ops/elementwise.h"
#include "runners/raw_denoiser.h"
#include "runners/raw_packing.h"
#include "runners/rgb_denoiser.h"
#include "runners/rgb_models.h"
#include "support/test_nets.h"

namespace zephyl {
namespace {

constexpr int kBits = 14;
constexpr int kMost = (1 << kBits) - 1;

TEST(RgbModels, GeometryOfEachId) {
  struct Case {
    int index;  // what the pipeline passes
    int id;
    int channels;
    bool reversed;
    TableFamily family;
    int divisor;
    bool dspLevel, engineLevel;
  };
  using F = TableFamily;
  const Case cases[] = {
      {34, 3583, 3, false, F::kGamma, 1, false, false},
      {51, 3587, 4, false, F::kGamma, 1, false, false},
      {54, 34536, 4, false, F::kGamma, 1, false, false},
      {48, 35912, 4, false, F::kGamma, 1, false, false},
      {74, 35923, 4, false, F::kGamma, 1, false, false},
      {76, 3701, 3, true, F::kGamma, 1, false, false},
      {8, 34916, 3, false, F::kVarianceStabilising, 1, false, false},
      {14, 34521, 3, false, F::kVarianceStabilising, 1, false, false},
      {16, 34921, 3, false, F::kVarianceStabilising, 2, false, false},
      {11, 34518, 3, false, F::kSigned, 1, false, false},
      {15, 34522, 3, false, F::kSigned, 1, false, false},
      {5, 34910, 3, false, F::kGamma, 1, true, true},
      {12, 34920, 3, false, F::kGamma, 1, false, true},
      {19, 34924, 3, false, F::kGamma, 1, false, true},
      {77, 3652, 3, false, F::kGamma, 1, false, false},  // the table's last
      // Index 32 and those beyond the table are ids of their own.
      {32, 32, 3, false, F::kGamma, 1, false, false},
      {78, 78, 3, false, F::kGamma, 1, false, false},
      {35921, 35921, 3, false, F::kGamma, 1, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(rgbModelId(c.index), c.id) << c.index;
    const RgbModelGeometry g = rgbModelGeometry(c.id);
    EXPECT_EQ(g.channels, c.channels) << c.id;
    EXPECT_EQ(g.reversedPlanes, c.reversed) << c.id;
    EXPECT_EQ(g.family, c.family) << c.id;
    EXPECT_EQ(g.varianceDivisor, c.divisor) << c.id;
    EXPECT_EQ(g.dspNoiseLevel, c.dspLevel) << c.id;
    EXPECT_EQ(g.engineNoiseLevel, c.engineLevel) << c.id;
  }
  // The level as the DSP takes it: a fraction of 65535, held to 16 bits.
  EXPECT_EQ(rgbDspNoiseLevel(0), 0);
  EXPECT_EQ(rgbDspNoiseLevel(50), 32767);
  EXPECT_EQ(rgbDspNoiseLevel(100), 65535);
  EXPECT_EQ(rgbDspNoiseLevel(250), 65535);
  EXPECT_EQ(rgbDspNoiseLevel(-3), 0);
  EXPECT_FLOAT_EQ(rgbEngineNoiseLevel(35), 0.35F);
}

// The variance-stabilising transform in double precision: x in [0, 1] to [0, 1], and back.
struct Stabiliser {
  double a, c, norm;
  static constexpr double kShift = 0.0625 - 0.06225978;

  explicit Stabiliser(int divisor) {
    const double d = divisor, g = 50;
    a = (0.000211220002 / d * g + 0.00412954018 / d) / 255;
    const double b =
        (-3.17199992e-5 / d * g + 1.50000005e-7 / d * g * g + 0.0651466921 / d) / 65025;
    c = 3.0 / 8.0 * a * a + std::max(b, 0.0);
    norm = 2 * std::sqrt(c + a) / a;
  }
  double forward(double x) const {
    x = std::clamp(x + kShift, 0.0, 1.0);
    return 2 * std::sqrt(a * x + c) / norm / a;
  }
  double inverse(double y) const {
    const double t = a * y * norm / 2;
    return std::clamp((t * t - c) / a - kShift, 0.0, 1.0);
  }
};

TEST(DenoiserTables, VarianceStabilisingFamilyFollowsItsFormula) {
  for (const int divisor : {1, 2}) {
    const Stabiliser reference(divisor);
    GammaTables tables;
    ASSERT_TRUE(tables.buildVarianceStabilising(kBits, kBits, divisor));
    ASSERT_EQ(tables.forward.size(), size_t{kMost} + 1);
    ASSERT_EQ(tables.inverse.size(), 65536u);
    // Single precision: within a few float steps of the exact value, and so within a count of
    // the exact 16-bit code.
    for (int i = 0; i <= kMost; ++i) {
      const double exact = reference.forward(static_cast<double>(i) / kMost);
      ASSERT_NEAR(tables.forward[i], exact, 2e-6) << divisor << " " << i;
      ASSERT_NEAR(tables.forward16[i], std::trunc(exact * 65535), 1) << divisor << " " << i;
    }
    // Black does not code as 0: the root lifts it.
    EXPECT_NEAR(tables.forward[0], 0.1305, 1e-3);
    EXPECT_GE(tables.forward16[kMost], 65534);
    for (int j = 0; j < 65536; ++j) {
      const double exact = reference.inverse(j / 65535.0) * kMost;
      ASSERT_NEAR(tables.inverse[j], std::trunc(exact), 1) << divisor << " " << j;
    }
    // Through the network's coding and back within two counts, up to the few counts at the top
    // that the black shift pushes past white.
    const int top = static_cast<int>((1.0 - Stabiliser::kShift) * kMost);
    int worst = 0;
    for (int i = 0; i <= kMost; ++i) {
      worst = std::max(worst, std::abs(tables.inverse[tables.forward16[i]] - std::min(i, top)));
    }
    EXPECT_LE(worst, 2) << divisor;
  }
}

// The gamma family in double precision: x^(1 / 2.2) of the sample after a gain, held to white,
// and back through x^2.2 divided by the gain, held to 16 bits; both directions truncate.
TEST(DenoiserTables, GammaFamilyFollowsItsFormula) {
  for (const double gain : {1.0, 0.1, 3.0}) {
    SCOPED_TRACE(gain);
    GammaTables tables;
    ASSERT_TRUE(tables.build(kBits, kBits, gain));
    ASSERT_EQ(tables.forward.size(), size_t{kMost} + 1);
    ASSERT_EQ(tables.inverse.size(), 65536u);
    int wrong = 0;
    for (int i = 0; i <= kMost; ++i) {
      const double exact = std::pow(std::min(gain * i, double{kMost}) / kMost, 1 / 2.2);
      wrong += std::abs(tables.forward[i] - exact) > 1e-6;
      wrong += std::abs(tables.forward16[i] - std::trunc(exact * 65535)) > 1;
    }
    for (int j = 0; j < 65536; ++j) {
      const double exact = std::min(kMost * std::pow(j / 65535.0, 2.2) / gain, 65535.0);
      wrong += std::abs(tables.inverse[j] - std::trunc(exact)) > 1;
    }
    EXPECT_EQ(wrong, 0);
  }
  // A small gain reaches past 16 bits at the top of the inverse table, which holds it there.
  GammaTables dim;
  ASSERT_TRUE(dim.build(kBits, kBits, 0.1));
  EXPECT_EQ(dim.inverse[65535], 65535);
}

std::vector<uint16_t> randomSamples(size_t count, int most, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> sample(0, most);
  std::vector<uint16_t> samples(count);
  for (uint16_t& s : samples) s = static_cast<uint16_t>(sample(random));
  return samples;
}

PureluxRGBParam rgbParam(int width, int height, int mode, int rawFormat, int index) {
  PureluxRGBParam param;
  Purelux_RGB_GetDefaultParam(&param);
  param.iWidth = width;
  param.iHeight = height;
  param.iUse_hta_rgb = mode;
  param.iRawformat = rawFormat;
  param.iModelindex_rgb = index;
  return param;
}

// Denoises `image` with a handle made from `net`; the worst error against `expected`.
int denoiseRgb(const test::TestDenoiser& net, const PureluxRGBParam& param,
               std::vector<uint16_t> image, const std::vector<uint16_t>& expected) {
  const DenoiserModel model = net.model();
  PureluxRGBHandle* handle = nullptr;
  EXPECT_EQ(initRgbDenoiser(&handle, &param, &model), kOk);
  EXPECT_EQ(Purelux_RGB(handle, &param, image.data()), kOk);
  Purelux_UnInit_RGB(handle);
  int worst = 0;
  for (size_t i = 0; i < image.size(); ++i)
    worst = std::max(worst, std::abs(image[i] - expected[i]));
  return worst;
}

TEST(RgbModels, TheHandleServesEachGeometry) {
  const int width = 700, height = 530;
  const size_t samples = size_t{width} * height * 3;
  // Below the top counts that the variance-stabilising coding clips.
  const std::vector<uint16_t> image = randomSamples(samples, kMost - 8, 11);

  // Variance-stabilising coding, on the DSP and in the engine: an identity net gives the image
  // back (more in the blended overlaps, where the root's coarser steps add up).
  const test::TestDenoiser identity = test::channelGainNet(3, {1, 1, 1});
  for (const int index : {8, 16}) {
    EXPECT_LE(denoiseRgb(identity, rgbParam(width, height, 2, 0, index), image, image), 6);
    EXPECT_LE(denoiseRgb(identity, rgbParam(width, height, 0, 0, index), image, image), 6);
  }

  // A four-channel DSP net: three channels carry the image, the fourth stays unfed.
  const test::TestDenoiser four = test::channelGainNet(4, {1, 1, 1, 1});
  EXPECT_LE(denoiseRgb(four, rgbParam(width, height, 2, 0, 51), image, image), 5);

  // Reversed planes: with order 2 the net's channel 0 reads image channel 2, on the DSP and in
  // the GPU share alike.
  const test::TestDenoiser clearFirst = test::channelGainNet(3, {0, 1, 1});
  std::vector<uint16_t> flat(samples, 9000), expected(samples, 9000);
  for (size_t i = 2; i < samples; i += 3) expected[i] = 0;
  EXPECT_LE(denoiseRgb(clearFirst, rgbParam(width, height, 1, 2, 76), flat, expected), 5);

  // The signed family has no tables here and is refused.
  const DenoiserModel model = identity.model();
  const PureluxRGBParam signedParam = rgbParam(64, 64, 2, 0, 11);
  PureluxRGBHandle* handle = nullptr;
  EXPECT_EQ(initRgbDenoiser(&handle, &signedParam, &model), kBadArgument);
  Purelux_UnInit_RGB(handle);
}

// Model 34910 takes its noise level on the DSP as a second input of one 16-bit sample, and in the
// engine as one float: a net that answers that input alone gives back the level, through the
// coding, wherever a tile ran.
TEST(RgbModels, TheNoiseLevelReachesTheDspNet) {
  const test::TestDenoiser net = test::levelNet(3);
  const auto levelParam = [](int width, int height, int mode, int index) {
    PureluxRGBParam param = rgbParam(width, height, mode, 0, index);
    param.iNoiseLevel = 40;
    return param;
  };
  const double level = std::trunc(0.4F * 65535.0F);
  const auto coded = static_cast<uint16_t>(std::trunc(kMost * std::pow(level / 65535, 2.2)));
  for (const int mode : {2, 1}) {
    const size_t samples = size_t{1100} * 700 * 3;
    const std::vector<uint16_t> image(samples, 1234), expected(samples, coded);
    EXPECT_LE(denoiseRgb(net, levelParam(1100, 700, mode, 5), image, expected), 5) << mode;
  }
  // A call that gives the net no level is refused tile by tile, and the image stays.
  const DenoiserModel model = net.model();
  const PureluxRGBParam plain = levelParam(500, 400, 2, 34);
  PureluxRGBHandle* handle = nullptr;
  ASSERT_EQ(initRgbDenoiser(&handle, &plain, &model), kOk);
  std::vector<uint16_t> image(size_t{500} * 400 * 3, 1234);
  EXPECT_EQ(Purelux_RGB(handle, &plain, image.data()), kHtpBadArgument);
  EXPECT_EQ(image, std::vector<uint16_t>(image.size(), 1234));
  Purelux_UnInit_RGB(handle);
}

// ---- RAW ---------------------------------------------------------------------------------

// Colours of a quad: 0 R, 1 Gr, 2 Gb, 3 B, by pattern code and site (dy, dx).
int colourAt(int bayerCode, int y, int x) {
  static constexpr int kPatterns[4][2][2] = {
      {{3, 2}, {1, 0}},  // BGGR
      {{0, 1}, {2, 3}},  // RGGB
      {{1, 0}, {3, 2}},  // GRBG
      {{2, 3}, {0, 1}},  // GBRG
  };
  return kPatterns[bayerCode][y & 1][x & 1];
}

TEST(RawPackingTest, ModesAndGains) {
  EXPECT_EQ(rawPacking(3368, 1), RawPacking::kRedFirst);
  EXPECT_EQ(rawPacking(3451, 0), RawPacking::kGreenFirst);
  EXPECT_EQ(rawPacking(3364, 3), RawPacking::kGreenFirst);
  EXPECT_EQ(rawPacking(3368, 4), RawPacking::kUnknownPattern);
  EXPECT_EQ(rawSiteGains(RawPacking::kRedFirst, 2, 3, 5), (std::array<float, 4>{2, 3, 3, 5}));
  EXPECT_EQ(rawSiteGains(RawPacking::kGreenFirst, 2, 3, 5), (std::array<float, 4>{3, 2, 5, 3}));
  EXPECT_EQ(rawSiteGains(RawPacking::kUnknownPattern, 2, 3, 5), (std::array<float, 4>{2, 3, 3, 5}));
  // A code without a pattern keeps the frame's own phase, also under a model that packs green
  // first.
  for (const RawPacking packing :
       {RawPacking::kRedFirst, RawPacking::kGreenFirst, RawPacking::kUnknownPattern}) {
    for (const int code : {-1, 4, 7}) {
      const PhaseShift shift = rawPhaseShift(packing, code);
      EXPECT_EQ(shift.x, 0) << int(packing) << " " << code;
      EXPECT_EQ(shift.y, 0) << int(packing) << " " << code;
    }
  }
}

// Every sample of the mosaic that the padding fills must hold the colour the network expects at
// its site, and the crop must give the frame back. The map that lets tiles be read from the frame
// itself must name the same sample for every place of the mosaic, and the same place for every
// sample of the crop.
TEST(RawPackingTest, PaddingPutsEveryPatternInTheNetworksPhase) {
  struct Size {
    int w, h;
  };
  // Sides whose padding would be -1, that fill the mosaic exactly, that are tiny, and that take the
  // widest margin.
  for (const Size size : {Size{1022, 1888}, Size{1024, 1024}, Size{1024, 98}, Size{98, 1024},
                          Size{6, 4}, Size{2, 6}, Size{1100, 1102}}) {
    const TileGrid grid = TileGrid::cover(size.h / 2, size.w / 2);
    const int pw = 2 * grid.paddedWidth, ph = 2 * grid.paddedHeight;
    for (const RawPacking packing : {RawPacking::kRedFirst, RawPacking::kGreenFirst}) {
      const int networkCode = packing == RawPacking::kRedFirst ? 1 : 2;  // RGGB or GRBG
      for (int code = 0; code < 4; ++code) {
        // Each sample names its colour in its lowest two bits.
        std::vector<uint16_t> frame(size_t(size.w) * size.h);
        for (int y = 0; y < size.h; ++y) {
          for (int x = 0; x < size.w; ++x) {
            frame[size_t(y) * size.w + x] =
                static_cast<uint16_t>(4 * ((y * 7 + x * 3) % 1000) + colourAt(code, y, x) + 4);
          }
        }
        std::vector<uint16_t> mosaic(size_t(pw) * ph, 0);
        const MosaicPlacement placement = padBayer(frame.data(), size.w, size.h, mosaic.data(), pw,
                                                   ph, rawPhaseShift(packing, code));
        const MosaicMap map = mapBayer(size.w, size.h, pw, ph, rawPhaseShift(packing, code));
        EXPECT_EQ(map.placement.padded, placement.padded);
        EXPECT_EQ(map.placement.left, placement.left);
        EXPECT_EQ(map.placement.top, placement.top);
        for (int y = 0; y < ph; ++y) {
          const int sy = map.down.source(y);
          for (int x = 0; x < pw; ++x) {
            const int sx = map.across.source(x);
            const uint16_t expected =
                sy < 0 || sx < 0 ? uint16_t{0} : frame[size_t(sy) * size.w + sx];
            ASSERT_EQ(mosaic[size_t(y) * pw + x], expected)
                << size.w << "x" << size.h << " mode " << int(packing) << " code " << code << " at "
                << y << ", " << x;
          }
        }
        size_t filled = 0;
        for (int y = 0; y < ph; ++y) {
          for (int x = 0; x < pw; ++x) {
            const uint16_t v = mosaic[size_t(y) * pw + x];
            if (v == 0) continue;
            ++filled;
            ASSERT_EQ(v % 4, colourAt(networkCode, y, x))
                << size.w << "x" << size.h << " mode " << int(packing) << " code " << code << " at "
                << y << ", " << x;
          }
        }
        // The frame itself, less at most one shifted row and column, is inside.
        EXPECT_GE(filled, size_t(size.w - 1) * (size.h - 1));
        std::vector<uint16_t> back(frame.size(), 1);
        cropBayer(mosaic.data(), pw, placement, back.data(), size.w, size.h);
        std::vector<uint16_t> mapped(frame.size(), 1);
        for (int y = 0; y < ph; ++y) {
          for (int x = 0; x < pw; ++x) {
            const int ty = map.down.target(y), tx = map.across.target(x);
            if (ty >= 0 && tx >= 0) mapped[size_t(ty) * size.w + tx] = mosaic[size_t(y) * pw + x];
          }
        }
        EXPECT_EQ(mapped, back);
        for (int y = 0; y < size.h; ++y) {
          for (int x = 0; x < size.w; ++x) {
            const size_t at = size_t(y) * size.w + x;
            // Only what an exact fit drops keeps the value it had.
            const bool dropped = !placement.padded && (y < -placement.top || x < -placement.left);
            ASSERT_EQ(back[at], dropped ? 1 : frame[at]) << code << " " << y << " " << x;
          }
        }
      }
    }
  }
}

// Where the frame lands: 48 pixels in, less the phase shift, on a large mosaic; half the margin,
// rounded to the phase, on a small one; and never at -1.
TEST(RawPackingTest, PaddingPlacesTheFrameByTheMargin) {
  struct Case {
    int w, h, code, left, top;
  };
  for (const Case c :
       {Case{4000, 3000, 0, 47, 47}, Case{4000, 3000, 1, 48, 48}, Case{4000, 3000, 2, 47, 48},
        Case{4000, 3000, 3, 48, 47}, Case{1000, 1000, 1, 12, 12}, Case{1000, 1000, 0, 13, 13},
        Case{1022, 1000, 2, 1, 12}}) {
    const TileGrid grid = TileGrid::cover(c.h / 2, c.w / 2);
    const int pw = 2 * grid.paddedWidth, ph = 2 * grid.paddedHeight;
    std::vector<uint16_t> frame(size_t(c.w) * c.h, 1), mosaic(size_t(pw) * ph, 0);
    const MosaicPlacement placement = padBayer(frame.data(), c.w, c.h, mosaic.data(), pw, ph,
                                               rawPhaseShift(RawPacking::kRedFirst, c.code));
    EXPECT_TRUE(placement.padded);
    EXPECT_EQ(placement.left, c.left) << c.w << " " << c.code;
    EXPECT_EQ(placement.top, c.top) << c.h << " " << c.code;
  }
  EXPECT_EQ(2 * TileGrid::cover(1500, 2000).paddedWidth, 4864);
  EXPECT_EQ(2 * TileGrid::cover(1500, 2000).paddedHeight, 3904);
  // A side of 32 + 480 k quads takes k tiles; one quad more takes another.
  for (const auto& [side, tiles] : {std::pair{512, 1}, {513, 2}, {992, 2}, {993, 3}, {1, 1}}) {
    const TileGrid grid = TileGrid::cover(side, side);
    EXPECT_EQ(grid.rows, tiles) << side;
    EXPECT_EQ(grid.columns, tiles) << side;
    EXPECT_EQ(grid.paddedHeight, 32 + 480 * tiles) << side;
  }
}

// A side that the frame fills exactly keeps the frame at the mosaic's origin less its shifted row
// and column; the other side mirrors 100 rows or columns past the frame and leaves the rest zero.
TEST(RawPackingTest, AnExactFitMirrorsAHundredLinesAndNoMore) {
  struct Case {
    int w, h, code;
  };
  for (const Case c : {Case{1024, 200, 1}, Case{1024, 200, 0}, Case{200, 1024, 1},
                       Case{200, 1024, 3}, Case{200, 1024, 0}}) {
    const TileGrid grid = TileGrid::cover(c.h / 2, c.w / 2);
    const int pw = 2 * grid.paddedWidth, ph = 2 * grid.paddedHeight;
    ASSERT_EQ(pw, 1024);
    ASSERT_EQ(ph, 1024);
    std::vector<uint16_t> frame(size_t(c.w) * c.h);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(1 + i % 65521);
    std::vector<uint16_t> mosaic(size_t(pw) * ph, 0);
    const PhaseShift s = rawPhaseShift(RawPacking::kRedFirst, c.code);
    padBayer(frame.data(), c.w, c.h, mosaic.data(), pw, ph, s);
    const int n = c.w - s.x, rows = c.h - s.y;
    const int right = std::min(s.x + pw - c.w, 100), below = std::min(s.y + ph - c.h, 100);
    // Mirror without repeating the edge: line n + k is line n - 2 - k.
    const auto expected = [&](int y, int x) -> int {
      if (y >= rows + below || x >= n + right) return 0;
      const int fy = y < rows ? y : 2 * rows - 2 - y;
      const int fx = x < n ? x : 2 * n - 2 - x;
      return frame[size_t(fy + s.y) * c.w + fx + s.x];
    };
    for (int y = 0; y < ph; ++y) {
      for (int x = 0; x < pw; ++x) {
        ASSERT_EQ(mosaic[size_t(y) * pw + x], expected(y, x))
            << c.w << "x" << c.h << " code " << c.code << " at " << y << ", " << x;
      }
    }
  }
}

// How far the mirror reaches on each side of a padded frame, and that it stays inside the mosaic:
// 48 less the shift before and 48 plus the shift after on a wide margin, what half the margin
// leaves on a narrow one, and none after a frame two pixels short of the mosaic.
TEST(RawPackingTest, PaddingMirrorsAsFarAsTheMarginAllows) {
  struct Case {
    int w, h, code, left, right, top, bottom;
  };
  for (const Case c : {Case{4000, 3000, 0, 47, 49, 47, 49}, Case{4000, 3000, 1, 48, 48, 48, 48},
                       Case{1000, 1000, 0, 13, 11, 13, 11}, Case{964, 964, 1, 32, 28, 32, 28},
                       Case{964, 964, 0, 29, 31, 29, 31}, Case{926, 926, 0, 47, 49, 47, 49},
                       Case{1022, 1022, 1, 2, 0, 2, 0}, Case{1022, 1022, 0, 1, 1, 1, 1}}) {
    const TileGrid grid = TileGrid::cover(c.h / 2, c.w / 2);
    const int pw = 2 * grid.paddedWidth, ph = 2 * grid.paddedHeight;
    std::vector<uint16_t> frame(size_t(c.w) * c.h);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(1 + i % 65521);
    // One guard sample after the mosaic.
    std::vector<uint16_t> mosaic(size_t(pw) * ph + 1, 0);
    const MosaicPlacement placement = padBayer(frame.data(), c.w, c.h, mosaic.data(), pw, ph,
                                               rawPhaseShift(RawPacking::kRedFirst, c.code));
    ASSERT_TRUE(placement.padded);
    EXPECT_EQ(placement.left, c.left);
    EXPECT_EQ(placement.top, c.top);
    EXPECT_EQ(mosaic.back(), 0) << c.w << " " << c.code;
    const auto at = [&](int y, int x) { return mosaic[size_t(y) * pw + x]; };
    const int across = c.left + c.w + c.right, down = c.top + c.h + c.bottom;
    for (int x = 0; x < pw; ++x) {
      ASSERT_EQ(at(c.top, x) != 0, x < across) << c.w << " code " << c.code << " column " << x;
    }
    for (int y = 0; y < ph; ++y) {
      ASSERT_EQ(at(y, c.left) != 0, y < down) << c.h << " code " << c.code << " row " << y;
    }
  }
}

PureluxParam rawParam(int width, int height, int mode, int bayerCode, int index) {
  PureluxParam param;
  Purelux_GetDefaultParam(&param);
  param.iWidth = width;
  param.iHeight = height;
  param.iUse_hta = mode;
  param.iBayerCode = bayerCode;
  param.iModelindex = index;
  return param;
}

Status denoiseRaw(const test::TestDenoiser& net, const PureluxParam& param,
                  std::vector<uint16_t>& frame) {
  const DenoiserModel model = net.model();
  PureluxHandle* handle = nullptr;
  Status status = initRawDenoiser(&handle, &param, &model);
  if (status == kOk) status = Pureluxcpu_Init(nullptr, handle, &param);
  if (status == kOk) status = Purelux(handle, &param, frame.data(), nullptr, nullptr);
  Pureluxcpu_UnInit(nullptr, handle, &param);
  Purelux_UnInit(handle);
  return status;
}

// Denoising from a source into a second buffer gives what denoising the source in place gives,
// with a padded mosaic and with one that the frame fits exactly (whose crop keeps the first row or
// column), and a cancel leaves the second buffer a copy of the source.
TEST(RawDenoiser, FromASourceIntoAFrameAsInPlace) {
  const test::TestDenoiser net = test::channelGainNet(4, {0.5F, 1, 0.75F, 0.25F});
  const DenoiserModel model = net.model();
  struct Size {
    int w, h;
  };
  for (const Size size : {Size{1100, 64}, Size{1024, 98}}) {
    for (const int mode : {2, 0}) {
      for (int code = 0; code < 4; ++code) {
        SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " " << mode << " " << code);
        const PureluxParam param = rawParam(size.w, size.h, mode, code, 11);
        const std::vector<uint16_t> source = randomSamples(size_t(size.w) * size.h, kMost, code);
        std::vector<uint16_t> inPlace = source;
        ASSERT_EQ(denoiseRaw(net, param, inPlace), kOk);
        ASSERT_NE(inPlace, source);

        PureluxHandle* handle = nullptr;
        ASSERT_EQ(initRawDenoiser(&handle, &param, &model), kOk);
        ASSERT_EQ(Pureluxcpu_Init(nullptr, handle, &param), kOk);
        std::vector<uint16_t> frame(source.size(), 7);
        ASSERT_EQ(Purelux(handle, &param, source.data(), frame.data(), nullptr, nullptr), kOk);
        EXPECT_EQ(frame, inPlace);
        const ProcessCallback cancel = [](long, long, void*) -> long {
          return kCancelled;
        };  // NOLINT(google-runtime-int)
        std::ranges::fill(frame, 7);
        EXPECT_EQ(Purelux(handle, &param, source.data(), frame.data(), cancel, nullptr),
                  kCancelled);
        EXPECT_EQ(frame, source);
        Pureluxcpu_UnInit(nullptr, handle, &param);
        Purelux_UnInit(handle);
      }
    }
  }
}

// A red gain of 4 on a mid-grey frame saturates red before the net, and dividing it out again
// leaves a quarter of white there: red must be found, and only red, in every pattern.
TEST(RawDenoiser, GreenFirstModelsTakeTheirGainsAndPhase) {
  const test::TestDenoiser identity = test::channelGainNet(4, {1, 1, 1, 1});
  const int w = 1100, h = 64;
  for (const int mode : {2, 1, 0}) {
    for (int code = 0; code < 4; ++code) {
      PureluxParam param = rawParam(w, h, mode, code, 7);  // model 3451
      param.fGainR = 4.0F;
      std::vector<uint16_t> frame(size_t(w) * h, 8000);
      ASSERT_EQ(denoiseRaw(identity, param, frame), kOk);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int expected = colourAt(code, y, x) == 0 ? kMost / 4 : 8000;
          ASSERT_NEAR(frame[size_t(y) * w + x], expected, 2)
              << mode << " " << code << " " << y << " " << x;
        }
      }
    }
  }
  // A net that clears its channel 1 clears red, which a green-first model sees there.
  const test::TestDenoiser clearSecond = test::channelGainNet(4, {1, 0, 1, 1});
  for (int code = 0; code < 4; ++code) {
    std::vector<uint16_t> frame(size_t(w) * h, 5000);
    ASSERT_EQ(denoiseRaw(clearSecond, rawParam(w, h, 2, code, 2), frame), kOk);  // model 3364
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_NEAR(frame[size_t(y) * w + x], colourAt(code, y, x) == 0 ? 0 : 5000, 1)
            << code << " " << y << " " << x;
      }
    }
  }
}

// A pattern code beyond the four is taken in its own phase: an identity gives it back, and a net
// that clears channel 0 clears the frame's first site of each quad.
TEST(RawDenoiser, AnUnknownPatternKeepsItsOwnPhase) {
  const int w = 600, h = 40;
  const std::vector<uint16_t> original = randomSamples(size_t(w) * h, kMost, 4);
  std::vector<uint16_t> frame = original;
  ASSERT_EQ(denoiseRaw(test::channelGainNet(4, {1, 1, 1, 1}), rawParam(w, h, 1, 7, 11), frame),
            kOk);
  for (size_t i = 0; i < frame.size(); ++i) ASSERT_NEAR(frame[i], original[i], 1) << i;
  std::vector<uint16_t> flat(size_t(w) * h, 5000);
  ASSERT_EQ(denoiseRaw(test::channelGainNet(4, {0, 1, 1, 1}), rawParam(w, h, 2, 9, 11), flat), kOk);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_NEAR(flat[size_t(y) * w + x], y % 2 == 0 && x % 2 == 0 ? 0 : 5000, 1) << y << " " << x;
    }
  }
}

// A net whose result is its noise-map input: each quad must come back with the level the map
// gives at that quad of the frame, through the gamma of the coding.
test::TestDenoiser noiseMapNet() {
  nn::writer::Graph graph;
  const nn::writer::Value image = graph.input({1, 4, kTileSide, kTileSide});
  const nn::writer::Value map = graph.input({1, 4, kTileSide, kTileSide});
  const nn::writer::Value none = graph.add(nn::writer::Scale{.scale = {0, 0, 0, 0}}, image);
  graph.output(graph.add(nn::writer::Eltwise{}, {none, map}));
  test::TestDenoiser net = test::channelGainNet(4, {1, 1, 1, 1});
  net.engine = nn::writer::write(graph, {.device = nn::QenN_DeviceCode::kCpu});
  return net;
}

TEST(RawDenoiser, NoiseMapModelsReadTheMapUnderEachQuad) {
  const test::TestDenoiser net = noiseMapNet();
  const int w = 1100, h = 1030;  // two tiles across and down
  std::vector<uint8_t> map(size_t(w / 2) * (h / 2));
  for (int qy = 0; qy < h / 2; ++qy) {
    for (int qx = 0; qx < w / 2; ++qx) map[size_t(qy) * (w / 2) + qx] = (qy * 3 + qx * 7) % 101;
  }
  // Models 34513 and 34517 take the map.
  for (const auto& [mode, index] : {std::pair{0, 30}, {1, 30}, {0, 32}}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode << " model index " << index);
    PureluxParam param = rawParam(w, h, mode, 1, index);
    param.pNoiseMap = map.data();
    std::vector<uint16_t> frame(size_t(w) * h, 3000);
    ASSERT_EQ(denoiseRaw(net, param, frame), kOk);
    // Mode 1 gives the GPU share the last tile only (the bottom right corner of the frame); the
    // DSP's identity keeps the rest.
    int checked = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double level = map[size_t(y / 2) * (w / 2) + x / 2] / 100.0;
        const double expected =
            std::trunc(kMost * std::pow(std::trunc(level * 65535) / 65535, 2.2));
        const int v = frame[size_t(y) * w + x];
        if (mode == 1 && std::abs(v - 3000) <= 1) continue;
        ASSERT_NEAR(v, expected, 2) << mode << " " << y << " " << x;
        ++checked;
      }
    }
    if (mode == 0) {
      EXPECT_EQ(checked, w * h);
    } else {
      EXPECT_GT(checked, 10000);
    }
  }
}

}  // namespace
}  // namespace zephyl
