/*
 * Compares a portrait's tone-mapped levels with those from before and undoes part of the change,
 * in place, on the 10-bit thumbnail. Both corrections sum old and new levels over the same
 * selection of pixels and divide the sums; one draws a spline table through the ratios of four
 * tonal bands, the other uses a single gain. Measuring ends before writing begins, because both
 * touch the same plane. A mean correction given the mask that the curve has smoothed selects and
 * weights pixels by its softened values.
 */
#include "fusion/portrait_tone.h"

#include <algorithm>
#include <array>

#include "fusion/coding_curves.h"
#include "fusion/level_table.h"
#include "fusion/mask_ops.h"
#include "fusion/tone_curve.h"
#include "imgcore/parallel.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr int kClippedCode = 1016;
constexpr int kPortraitCore = 33;

constexpr int kBands = 4;
constexpr int kBandLevels = 64;  // 8-bit levels to a band
// With these caps the band centres 128, 384, 640 and 896 rise to at most 307, 691, 768 and 1075;
// the last is held to 1023 when the table is built.
constexpr std::array<double, kBands> kMostBandLift = {2.4, 1.8, 1.2, 1.2};

// The one pixel whose correction the log follows.
constexpr int kProbeRow = 217;
constexpr int kProbeColumn = 267;

// How much brighter a set of pixels was before.
struct BrightnessRatio {
  void add(int levelBefore, int levelNow) {
    before += levelBefore;
    now += levelNow;
  }
  double value() const {
    // With nothing measured, or only black now, the ratio is 1 and asks for no correction.
    return now > 0 ? static_cast<double>(before) / static_cast<double>(now) : 1.0;
  }

  int64_t before = 0;
  int64_t now = 0;
};

// Calls visit(level before, level now) with the 8-bit levels of each pixel worth measuring.
template <class Visit>
void forEachMeasured(const Mat& thumbnail, const Mat& portrait, const Mat& before, Visit visit) {
  for (int y = 0; y < thumbnail.rows; ++y) {
    const auto* now = thumbnail.ptr<uint16_t>(y);
    const auto* then = before.ptr<uint16_t>(y);
    const uint8_t* inside = portrait.ptr(y);
    for (int x = 0; x < thumbnail.cols; ++x) {
      if (then[x] < kClippedCode && inside[x] >= kPortraitCore) visit(then[x] >> 2, now[x] >> 2);
    }
  }
}

std::array<double, kBands> measureBandLifts(const Mat& thumbnail, const Mat& portrait,
                                            const Mat& before) {
  std::array<BrightnessRatio, kBands> bands;
  // The band follows the level now, since the curve is applied to present codes: 90 before and 70
  // now counts in band 1.
  forEachMeasured(thumbnail, portrait, before, [&](int levelBefore, int level) {
    // A level on the border between two bands counts for neither.
    if (level % kBandLevels != 0) bands[level / kBandLevels % kBands].add(levelBefore, level);
  });

  std::array<double, kBands> lifts;
  for (int band = 0; band < kBands; ++band) {
    logAt(kLogSteps, "face_gamma_block_data[%d]: %f", band, bands[band].value());
    // The lower limit of 1 leaves a band that became brighter as it is.
    lifts[band] = std::clamp(bands[band].value(), 1.0, kMostBandLift[band]);
    logAt(kLogSteps, "face_gamma_block_data_clamp[%d]: %f", band, lifts[band]);
  }
  return lifts;
}

}  // namespace

void restorePortraitCurve(const Mat& thumbnail, const Mat& portrait, const Mat& before) {
  const std::array<double, kBands> lifts = measureBandLifts(thumbnail, portrait, before);
  const double strongest = std::ranges::max(lifts);
  logAt(kLogSteps, "face_gamma=%f", strongest);
  if (strongest <= 1.0001) return;

  ToneCurve curve(kMaxCode);
  for (int band = 0; band < kBands; ++band) {
    const int centre = 4 * (band * kBandLevels + kBandLevels / 2);
    const auto lifted = static_cast<int>(centre * lifts[band]);
    logAt(kLogSteps, "gray_spline_x %d,gray_spline_y %d", centre, lifted);
    curve.add_point(centre, lifted);
  }
  std::array<uint16_t, kMaxCode + 1> table;
  curve.build_lut(table.data());

  // Half of the curve reaches the surroundings too, which keeps the outline from showing.
  boxSmooth(portrait, 5);
  zvk::forEachRow(thumbnail.size(), [&](int y) {
    auto* codes = thumbnail.ptr<uint16_t>(y);
    const uint8_t* inside = portrait.ptr(y);
    for (int x = 0; x < thumbnail.cols; ++x) {
      // The share runs from 64 for a mask of 0 to 191 for 255, so about a quarter of the change
      // reaches the surroundings.
      const int share = (inside[x] + 128) >> 1;
      codes[x] = static_cast<uint16_t>((share * table[codes[x]] + (255 - share) * codes[x]) >> 8);
    }
  });
}

void restorePortraitMean(const Mat& thumbnail, const Mat& portrait, const Mat& before) {
  BrightnessRatio ratio;
  forEachMeasured(thumbnail, portrait, before,
                  [&](int levelBefore, int level) { ratio.add(levelBefore, level); });
  const double gain = std::clamp(ratio.value(), 0.8, 1.2);
  // Brightening goes in at half strength, darkening in full. With a gain of 1.2, a mask of 255 and
  // a table weight of 1, code 500 is corrected to 600, kept is 127, and the blend gives 548.
  const float reach = gain > 1.001 ? 0.5f : 1.0f;
  const LevelTable belowHighlights = gaussTable(192, kGaussAbove, 24);

  zvk::forEachRow(thumbnail.size(), [&](int y) {
    auto* codes = thumbnail.ptr<uint16_t>(y);
    const uint8_t* inside = portrait.ptr(y);
    for (int x = 0; x < thumbnail.cols; ++x) {
      // Skipped pixels stay exact. The blend would turn 500 into 498, because its weights add up
      // to 255 while the shift divides by 256.
      if (inside[x] == 0) continue;
      const int code = codes[x];
      const int corrected = std::min(static_cast<int>(gain * code), kMaxCode);
      const auto kept =
          static_cast<int>(255.0f - belowHighlights[corrected >> 2] * inside[x] * reach);
      codes[x] = static_cast<uint16_t>(((255 - kept) * corrected + kept * code) >> 8);
      if (y == kProbeRow && x == kProbeColumn) {
        logAt(kLogSteps, "gamma0[x] = %d", code);
        logAt(kLogSteps, "face_fix = %d", corrected);
        logAt(kLogSteps, "val = %d", kept);
        logAt(kLogSteps, "mask[x] = %d", inside[x]);
        logAt(kLogSteps, "face_gamma = %d", codes[x]);
      }
    }
  });
}

}  // namespace zephyl
