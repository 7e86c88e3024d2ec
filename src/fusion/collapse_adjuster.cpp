/*
 * Reshapes a reconstructed pyramid level in place and prepares the next finer one.
 * CollapseAdjuster::adjust() measures the level, applies gain, lift, tone tables and a portrait
 * blend row by row, then pulls portrait and sky towards a reference frame. The measured gain is
 * multiplied into haloGain_, which scales the Laplacian of the level below wherever the halo mask
 * is set. Because of that running product, levels must come from coarse to fine, once each. The
 * pyramids are held by const reference, yet their samples are written.
 */
#include "fusion/collapse_adjuster.h"

#include <algorithm>
#include <cmath>

#include "fusion/mask_ops.h"
#include "fusion/mode_settings.h"
#include "fusion/tone_tables.h"
#include "imgcore/parallel.h"
#include "runstate/globals.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"
#include "runstate/tuning.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr size_t kMinAdjustedPixels = 101;
constexpr int kReferenceFrame = 2;  // of a full set of brackets
constexpr int kBrackets = 4;
constexpr int kFirstPortraitFixLevel = 5;
constexpr int kFirstSkyBaseLevel = 8;
constexpr int kGainBits = 12;

// Masks count from these values on.
constexpr int kPortraitCore = 33;
constexpr int kPortraitFringe = 2;
constexpr int kSkyFringe = 5;
constexpr int kHaloFringe = 17;

// Calls body(sample, x, y) for each sample of a level, on the calling thread.
template <class Body>
void forEachSample(const Mat& level, Body body) {
  for (int y = 0; y < level.rows; ++y) {
    auto* row = level.ptr<int16_t>(y);
    for (int x = 0; x < level.cols; ++x) body(row[x], x, y);
  }
}

// The weights sum to 255 and the shift divides by 256: each blend darkens by 0.4 %, and the tuning
// counts on it.
constexpr int blend255(int from, int to, int weight) {
  return ((255 - weight) * from + weight * to + 128) >> 8;
}

// A weight of 0 returns `from` unchanged, unlike blend255. Mask values stop at 255, so `to` never
// quite replaces it: from 0 to 1024 at 255 gives 1020.
constexpr int16_t blend256(int from, int to, int weight) {
  return static_cast<int16_t>(((256 - weight) * from + weight * to) >> 8);
}

// The level of the brightest frame up to which the portrait step acts fully: higher for noisier
// runs.
int portraitLevel(const ModeSettings& mode) {
  // The ramps meet the constants at both ends, so the level does not jump: at a gain of 5 they
  // give 112 or 96, and at 10 both reach 128.
  const float isp = GlobalIspGain;
  if (isp < 5) return mode.brightPortraitTable ? 112 : 96;
  if (isp < 10) return static_cast<int>(mode.brightPortraitTable ? 3.2 * isp + 96 : 6.4 * isp + 64);
  return 128;
}

// Lifted shadows show their noise.
double liftLimit() {
  if (GlobalIspGain < 5) return 0.01;
  return GlobalIspGain < 10 ? 0.001 : 0.0;
}

// Dereferences the global without a test. adjust() checks skyTable_ first, which the constructor
// fills when the pointer is set.
bool skyLumaEnabled() {
  const DUSKW_Param& param = *GlobalDwaramVoid;
  return param.ai_work_mode != 0 && param.enable_skylum != 0;
}

}  // namespace

ToneTables calc_tone_tables(const effect_param& effect, int bits) {
  const std::vector<uint16_t> blank(size_t{1} << bits);
  ToneTables tables{blank, blank, blank, blank};
  calc_mid_tone_table(tables.midTone.data(), bits, gammaOfStrength(effect.curve_mid));
  calc_brightness_table(tables.brightness.data(), bits, effect.bright_ness);
  calc_contrast_table(tables.contrast.data(), bits, effect.curve_contrast);
  calc_brightness_table(tables.portraitBrightness.data(), bits, effect.bright_ness_portrait);
  return tables;
}

LevelGain calc_level_gain(const Mat& level, const effect_param& effect, int bits) {
  constexpr double kMostMeasured = 0.05;
  const double white = (1 << bits) - 1;
  const double knee = 0.9 * white;

  int negatives = 0;
  int highlights = 0;
  double excess = 0;
  forEachSample(level, [&](int sample, int, int) {
    negatives += sample < 0;
    if (sample > knee) {
      ++highlights;
      excess += sample - knee;
    }
  });
  const double negativeShare = negatives / static_cast<double>(level.total());
  // The 0.01 keeps the division defined when no sample lies above the knee; the excess is then 0.
  const double meanExcess = excess / (1.33 * white * highlights + 0.01);

  // Each measure is capped at 0.05 before the tuning is added, so neutral tuning keeps the gain at
  // 1 - 0.05^0.8 - 0.05^0.9, about 0.84, or higher. The outer max keeps a negative base out of
  // pow(), which would return NaN.
  const double shadow =
      std::max(std::min(negativeShare, kMostMeasured) + 0.001 * effect.curve_shadow, 0.0);
  const double highlight =
      std::max(std::min(meanExcess, kMostMeasured) - 0.001 * effect.curve_highlight, 0.0);
  return {.gain = static_cast<float>(1.0 - std::pow(shadow, 0.8) - std::pow(highlight, 0.9)),
          .lift = static_cast<float>(std::min(std::pow(shadow, 1.2), liftLimit()) * white)};
}

void portrait_ref_blend(const Mat& reference, const Mat& level, const Mat& referenceWeight,
                        const Mat& portrait, int bits) {
  int64_t referenceSum = 0;
  int64_t levelSum = 0;
  forEachSample(level, [&](int sample, int x, int y) {
    if (portrait.at<uint8_t>(y, x) < kPortraitCore) return;
    referenceSum += reference.at<int16_t>(y, x);
    levelSum += sample;
  });
  // With no sample in the core both sums are 0 and the blend is skipped.
  if (0.95 * static_cast<double>(levelSum) >= static_cast<double>(referenceSum)) return;

  const bool faint = currentModeSettings().faintPortraitFix;
  forEachSample(level, [&](int16_t& sample, int x, int y) {
    const int inside = portrait.at<uint8_t>(y, x);
    if (inside < kPortraitFringe) return;
    const int weight = referenceWeight.at<int16_t>(y, x);
    // For weights within `bits` the faint share ends at (255 * 3 + 255) >> 4 = 63 of 256, about a
    // quarter. It adds the mask instead of multiplying by it, so a pixel of weight 0 still gets up
    // to 15.
    const int share =
        faint ? ((weight >> (bits - 8)) * 3 + inside) >> 4 : (weight * inside) >> bits;
    sample = blend256(sample, reference.at<int16_t>(y, x), share);
  });
}

// haloGain_ starts at white, its unity, and reads white_, which must stay declared before it. The
// tables are fixed here from the current gain and mode; later changes to those do not reach them.
CollapseAdjuster::CollapseAdjuster(const BlendPyramids& pyramids, int bits, bool hasPortrait,
                                   const effect_param& effect, StopWatch& watch)
    : pyramids_(pyramids),
      effect_(effect),
      bits_(bits),
      white_((1 << bits) - 1),
      haloGain_(white_) {
  const ModeSettings& mode = currentModeSettings();
  tones_ = calc_tone_tables(effect, bits);
  portraitTable_ = gaussTable(portraitLevel(mode), kGaussAbove, 64);
  watch.lap("GenerateExpFpTable_pTable_face");

  liftTable_ = gaussTable(hasPortrait ? mode.lift.levelWithPortrait : mode.lift.level, kGaussBelow,
                          mode.lift.sigma);
  watch.lap("GenerateExpFpTable");

  if (GlobalDwaramVoid != nullptr && GlobalDwaramVoid->enable_skyseg != 0) {
    skyTable_ = gaussTable(96, kGaussAbove, 22);
  }
  watch.lap("GenerateExpFpTable_pTable_sky");
}

bool CollapseAdjuster::adjusts(int level) const {
  return level >= kFirstAdjustedLevel && pyramids_.fused[level].total() >= kMinAdjustedPixels;
}

// Reshaping comes first, so portrait_ref_blend() compares the reference with the new tones. Level
// - 1 must not be reconstructed before this call, since its detail is damped here, with a product
// that already includes this level's gain: two gains of 0.9 leave about 0.81 of white.
void CollapseAdjuster::adjust(int level, const Mat& detail) {
  const LevelGain applied = axb_adjustFusion_face(level, detail);

  const bool fullSet = pyramids_.frames() == kBrackets;
  const bool hasSky = !pyramids_.sky[level].empty();
  if (fullSet && level >= kFirstPortraitFixLevel && !pyramids_.portrait[level].empty()) {
    portrait_ref_blend(pyramids_.images[kReferenceFrame][level], pyramids_.fused[level],
                       pyramids_.weights[kReferenceFrame][level], pyramids_.portrait[level], bits_);
  }
  if (hasSky && skyTable_ && skyLumaEnabled()) keepSkyShadows(level);
  haloGain_ = saturateCast<int>(applied.gain * static_cast<float>(haloGain_));
  if (hasSky && fullSet && level >= kFirstSkyBaseLevel) keepSkyBase(level);
  dampHalos(level - 1);
}

// What is kept of the detail that darkens: least at the first adjusted level, and all of it four
// levels below the top. Above that the detail is not touched.
std::optional<float> CollapseAdjuster::darkDetailFactor(int level) const {
  // In a small pyramid the end falls back to the first adjusted level. That level then returns
  // `least` and coarser ones have already left, so the division below never sees 0.
  const int rampEnd = std::max(topLevel() - 4, kFirstAdjustedLevel);
  if (level > rampEnd) return std::nullopt;
  const float isp = GlobalIspGain;
  // Continuous at both limits: 0.8 at a gain of 5 and 1 at 7. If the ramp spans four levels from
  // 0.8, the level after the first keeps 0.8 + 0.2 / 4 = 0.85.
  const float least = isp < 5 ? 0.8f : isp < 7 ? 0.1f * isp + 0.3f : 1.0f;
  if (level == kFirstAdjustedLevel) return least;
  return least + (1.0f - least) * static_cast<float>(level - kFirstAdjustedLevel) /
                     static_cast<float>(rampEnd - kFirstAdjustedLevel);
}

LevelGain CollapseAdjuster::axb_adjustFusion_face(int level, const Mat& detail) const {
  const int FaceRefFrame = pyramids_.frames();
  ZVK_ASSERT(FaceRefFrame >= 3);
  const Mat& fused = pyramids_.fused[level];
  const LevelGain measured = calc_level_gain(fused, effect_, bits_);
  logAt(kLogSteps, "maxlevel=%d,level=%02d,fa=%f,fb=%f", topLevel(), level, measured.gain,
        measured.lift);

  const int64_t gainQ12 = saturateCast<int>(measured.gain * double{1 << kGainBits} + 0.5);
  const int64_t liftQ12 = saturateCast<int>(measured.lift * double{1 << kGainBits} + 0.5);
  const std::optional<float> darkDetail = darkDetailFactor(level);
  const bool toneStep = level == kFirstAdjustedLevel;
  const bool portraitStep =
      level > kFirstAdjustedLevel + (currentModeSettings().shallowPortraitPyramid ? 3 : 2);
  const Mat& portraitLevel = pyramids_.portrait[level];
  const Mat portrait = portraitLevel.empty() ? zeroMask(fused.size()) : portraitLevel;

  // Shadows and the portrait are only lifted; brighter pixels are also scaled.
  const auto reshape = [&](int value, int inside) {
    // In 10 bits, 500 with gain 0.75 and lift 10 gives lifted 510 and scaled (3072 * 500 + 40960)
    // >> 12 = 385. A share of 0 then yields 508, and one of 255 yields 383.
    const int lifted =
        std::clamp(static_cast<int>(static_cast<float>(value) + measured.lift), 0, white_);
    const auto scaled =
        static_cast<int>(std::clamp<int64_t>((gainQ12 * value + liftQ12) >> kGainBits, 0, white_));
    auto share = static_cast<int>(liftTable_[levelOf(lifted, bits_)] * 255);
    // A full mask of 255 brings the share to 0, so the scaled value drops out.
    if (inside != 0) share = ((255 - inside) * share) >> 8;
    return blend255(lifted, scaled, share);
  };

  zvk::forEachRow(fused.size(), [&](int y) {
    auto* row = fused.ptr<int16_t>(y);
    const auto* details = detail.ptr<int16_t>(y);
    const auto* reference = pyramids_.images[FaceRefFrame - 2][level].ptr<int16_t>(y);
    const auto* brightest = pyramids_.images[FaceRefFrame - 1][level].ptr<int16_t>(y);
    const uint8_t* inside = portrait.ptr(y);
    for (int x = 0; x < fused.cols; ++x) {
      int value = row[x];
      if (darkDetail && details[x] < 0) {
        // value - details[x] is the base from the coarser level, to which a smaller dip is added
        // back: 400 with detail -50 at factor 0.8 becomes 450 - 40 = 410.
        value = static_cast<int>(*darkDetail * details[x] + static_cast<float>(value - details[x]));
      }
      value = reshape(value, inside[x]);
      if (toneStep) {
        // Each table's output indexes the next without a clamp, so the entries of midTone and
        // brightness must stay below 2^bits.
        value = std::min<int>(tones_.contrast[tones_.brightness[tones_.midTone[value]]], white_);
      }
      if (portraitStep) {
        // Runs outside the portrait too. The share is 0 there, yet blend255 darkens the pixel a
        // second time, for example from 996 to 992.
        const auto share =
            static_cast<int>(portraitTable_[levelOf(brightest[x], bits_)] * inside[x]);
        value = blend255(value, tones_.portraitBrightness[std::clamp<int>(reference[x], 0, white_)],
                         share);
      }
      row[x] = static_cast<int16_t>(value);
    }
  });
  return measured;
}

// A dark sky stays as the reference saw it instead of being lifted to grey.
void CollapseAdjuster::keepSkyShadows(int level) const {
  constexpr int kTableBits = 14;  // also for shallower levels, whose whole sky then counts as dark
  const Mat& reference = pyramids_.images[kReferenceFrame][level];
  const Mat& sky = pyramids_.sky[level];
  // The share follows the reference's level, not the fused one. Samples outside the sky also pass
  // through blend255 and lose its 0.4 %, whereas keepSkyBase() leaves them alone.
  forEachSample(pyramids_.fused[level], [&](int16_t& sample, int x, int y) {
    const int target = reference.at<int16_t>(y, x);
    const auto share =
        static_cast<int>((*skyTable_)[levelOf(target, kTableBits)] * sky.at<uint8_t>(y, x));
    sample = static_cast<int16_t>(blend255(sample, target, share));
  });
}

void CollapseAdjuster::keepSkyBase(int level) const {
  const Mat& reference = pyramids_.images[kReferenceFrame][level];
  forEachSample(pyramids_.fused[level], [&](int16_t& sample, int x, int y) {
    const int share = pyramids_.sky[level].at<uint8_t>(y, x);
    if (share >= kSkyFringe) sample = blend256(sample, reference.at<int16_t>(y, x), share);
  });
}

// The level is still a Laplacian. Where a halo threatens, it shrinks as the levels above it did.
void CollapseAdjuster::dampHalos(int level) const {
  const Mat& halo = pyramids_.halo[level];
  forEachSample(pyramids_.fused[level], [&](int16_t& detail, int x, int y) {
    if (halo.at<uint8_t>(y, x) < kHaloFringe) return;
    // With 10 bits and a haloGain_ of 818, a detail of 200 becomes 163600 >> 10 = 159.
    detail = saturateCast<int16_t>((int64_t{detail} * haloGain_) >> bits_);
  });
}

}  // namespace zephyl
