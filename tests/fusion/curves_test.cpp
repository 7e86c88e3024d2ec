/*
 * Checks the lookup tables behind tone mapping against formulas written out in floating point and
 * against fixed entries. The mid-tone, brightness and contrast builders go through one helper that
 * allocates the table and returns it for comparison. The spline test is a sequence on one object,
 * so its later expectations depend on the points added earlier. The coding curves are checked as
 * pairs, by going through one and back through the other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "fusion/coding_curves.h"
#include "fusion/tone_curve.h"
#include "fusion/tone_tables.h"
#include "raw/preview_curve.h"

namespace zephyl::test {
namespace {

using Table = std::vector<uint16_t>;

template <class Strength>
Table build(void (*builder)(uint16_t*, int, Strength), Strength strength, int bits = 14) {
  Table table(size_t{1} << bits);
  builder(table.data(), bits, strength);
  return table;
}

// The mid-tone table entry by entry in the precision of its rule: a power curve, with a cubic toe
// from black at slope 32 when it brightens and a straight toe when it darkens.
Table midToneByTheRule(float gamma, int bits) {
  const int white = (1 << bits) - 1;
  Table table(size_t{1} << bits);
  for (int i = 1; i <= white; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(white);
    float y = x;
    if (gamma > 1.00001f) {
      const float p = 1.0f / gamma;
      // For gamma 2, p is 0.5 and x0 is 2 * 2^-10 = 1/512. For gamma 1.01 the exponent is near
      // -505 and x0 underflows to 0, so the power branch takes all the entries and nothing divides
      // by x0.
      const float x0 = 2.0f * std::pow(2.0f, 5.0f / (p - 1.0f));
      const float y0 = std::pow(x0, p);
      const float slope = p * std::pow(x0, p - 1.0f);
      if (x > x0) {
        y = std::pow(x, p);
      } else {
        const float t = x / x0, u = (x0 - x) / x0;
        const double end = ((3.0f - 2.0f * t) * y0 - x0 * slope * u) * t * t;
        const double black = 32.0f * x0 * t * u * u;
        y = static_cast<float>(end + black);
      }
    } else if (gamma < 0.99999f) {
      const float k = 2.0f * std::pow(2.0f, 5.0f / (gamma - 1.0f));
      const float x1 = std::pow(k, gamma);
      y = x <= x1 ? k * x / x1 : std::pow(x, 1.0f / gamma);
    }
    table[i] = static_cast<uint16_t>(std::clamp(static_cast<int>(y * white + 0.5f), 0, white));
  }
  return table;
}

TEST(ToneTables, MidToneIsAPowerCurveAboveItsToe) {
  // Strengths of 1 make the toe vanish in single precision.
  for (const int strength : {-300, -100, -40, -1, 0, 1, 40, 100, 300}) {
    SCOPED_TRACE(strength);
    const double gamma = std::min(1 + std::abs(strength) / 100.0, 2.0);
    const Table table = build(calc_mid_tone_table, gammaOfStrength(strength));
    EXPECT_EQ(table, midToneByTheRule(gammaOfStrength(strength), 14));
    EXPECT_EQ(build(calc_mid_tone_table, gammaOfStrength(strength), 10),
              midToneByTheRule(gammaOfStrength(strength), 10));
    EXPECT_EQ(table[0], 0);
    EXPECT_TRUE(std::ranges::is_sorted(table));
    // The widest toe, at gamma 0.5, ends at 16383 / sqrt(512), about 724, so from 800 on the pure
    // power holds for each strength.
    for (int i = 800; i < 16384; ++i) {
      ASSERT_NEAR(table[i], 16383 * std::pow(i / 16383.0, strength < 0 ? gamma : 1 / gamma), 0.51)
          << i;
    }
  }
  // The slope at black: 32 for a gamma of 2, where the square root would give 128.
  EXPECT_NEAR(build(calc_mid_tone_table, 2.0f)[1], 32, 1);
  EXPECT_EQ(build(calc_mid_tone_table, 0.5f)[453], 20);  // the line of slope 2^-4.5
}

TEST(ToneTables, BrightnessAndContrastBendAboutTheIdentity) {
  for (const auto& [strength, power] : {std::pair{50, 1.7}, {0, 1.0}, {-50, 1 / 1.7}}) {
    const Table table = build(calc_brightness_table, strength, 10);
    for (int i = 0; i < 1024; ++i) {
      // x runs down from white, so a power above 1 brightens: at strength 50, entry 512 becomes
      // about 709. The straight part meets the power at 0.018.
      const double x = (1023 - i) / 1024.0;
      const double y = x <= 0.018 ? std::pow(0.018, power - 1) * x : std::pow(x, power);
      ASSERT_NEAR(table[i], 1023 * (1 - y), 0.51) << strength << " at " << i;
    }
  }
  const Table contrast = build(calc_contrast_table, 20, 10);
  EXPECT_EQ((Table{contrast[0], contrast[256], contrast[512], contrast[768], contrast[1023]}),
            (Table{0, 256 - 25, 512, 768 + 25, 1023}));
  EXPECT_EQ(std::ranges::minmax(build(calc_contrast_table, 1000, 10)).max, 1024);
}

TEST(ToneCurve, IsANaturalSplineThroughItsPoints) {
  ToneCurve curve(1000);
  Table table(1001);
  Table identity(1001);
  std::iota(identity.begin(), identity.end(), 0);
  curve.build_lut(table.data());
  EXPECT_EQ(table, identity);

  // The result is the point's index, end points included. A point within 3 of an existing one is
  // not added: 253 yields the index of 250, 997 that of the end, and neither point moves.
  EXPECT_EQ(curve.add_point(250, 500), 1u);
  EXPECT_EQ(curve.add_point(253, 0), 1u);
  EXPECT_EQ(curve.add_point(997, 0), 2u);
  curve.build_lut(table.data());
  // With one inner point the spline is the two chords plus one cubic on each.
  const double bend = 3 * (500.0 / 750 - 500.0 / 250) / 1000;
  for (int x = 0; x <= 1000; ++x) {
    const double width = x < 250 ? 250 : 750;
    const double t = (x < 250 ? x : 1000 - x) / width;
    const double chord = x < 250 ? 500 * t : 1000 - 500 * t;
    // The table truncates, so adding 0.5 centres the error.
    ASSERT_NEAR(table[x] + 0.5, chord + bend * width * width * (t * t * t - t) / 6, 0.501) << x;
  }

  curve.add_point(600, 1500);
  curve.add_point(100, -200);
  curve.build_lut(table.data());
  // Heights outside the range are clamped: 1500 gives 1000 and -200 gives 0.
  EXPECT_EQ((Table{table[100], table[250], table[600]}), (Table{0, 500, 1000}));
  // Four away is another point, on either side.
  EXPECT_EQ(curve.add_point(254, 7), 3u);
  EXPECT_EQ(curve.add_point(246, 7), 2u);
}

TEST(CodingCurves, PairsAreInversesThroughTheirCalibratedEntries) {
  const Table& linear = linearisationCurve();
  EXPECT_EQ((Table{linear[9], linear[32], linear[256], linear[640], linear[1000], linear[1023]}),
            (Table{9, 33, 343, 1364, 3881, 4095}));
  // Their ratio is the gain of a pixel that the tone mapping leaves alone.
  for (int i = 0; i < 1020; ++i) {
    ASSERT_NEAR(linear[previewToneCurve()[i] >> 4], 4 * i, 3 + 0.006 * 4 * i) << i;
  }

  const Table& decode = DRO_DecodeCurve();
  const Table& encode = DRO_EncodeCurve();
  EXPECT_EQ((Table{decode[3], decode[512], decode[1023], encode[2], encode[3], encode[1664],
                   encode[4095]}),
            (Table{7, 826, 4095, 0, 1, 725, 1023}));
  // No neighbouring pair with a >= b means that decode rises strictly, so no two codes share a
  // value.
  EXPECT_EQ(std::ranges::adjacent_find(decode, std::greater_equal()), decode.end());
  for (int i = 0; i < 1024; ++i) ASSERT_NEAR(encode[decode[i]], i, 2) << i;
}

}  // namespace
}  // namespace zephyl::test
