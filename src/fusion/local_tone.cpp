/*
 * Lifts the shadows of a whole image by way of a small brightness thumbnail. The thumbnail exists
 * twice: the linear copy stays as it is, while the coded copy goes through the tone mapping and
 * then the portrait steps, which change it in place. The ratio of the decoded result to the linear
 * copy becomes a gain per block, which is resized to the image and multiplied in. The image itself
 * is written only in that last step, so an error status from the tone mapping leaves it unchanged.
 */
#include "fusion/local_tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "fusion/coding_curves.h"
#include "fusion/dynamic_range.h"
#include "fusion/gain_map.h"
#include "fusion/mask_ops.h"
#include "fusion/mode_settings.h"
#include "fusion/portrait_tone.h"
#include "fusion/tone_tables.h"
#include "imgcore/imgproc.h"
#include "imgcore/parallel.h"
#include "imgcore/scope_exit.h"
#include "raw/preview_curve.h"
#include "runstate/stop_watch.h"
#include "runstate/tuning.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr int kBlock = 4;
constexpr int kSkySmoothing = 17;
constexpr int kMaxGain = 32 * kUnitGain;
constexpr int kLowestOffsetGain = kUnitGain / 8;  // only an exposure offset may darken

// The module refuses odd sizes; the thumbnail then goes on untreated.
Status toneMap(const Mat& thumbnail, int gainStrength, int contrastStrength) {
  const Status status = run_dro_image(nullptr, thumbnail, gainStrength, contrastStrength);
  return status == kBadArgument ? kOk : status;
}

// Blends the tone-mapped codes with the original ones by the smoothed sky mask, so that the lift
// fades out towards the sky instead of stopping at an edge.
Status toneMapOutsideSky(const Mat& thumbnail, const Mat& sky, int gainStrength,
                         int contrastStrength) {
  if (sky.empty()) return toneMap(thumbnail, gainStrength, contrastStrength);

  // The module works in place and the blend needs both versions, so it gets a copy. If it fails,
  // the thumbnail still holds its original codes, though the mask is already smoothed.
  const Mat mapped = thumbnail.clone();
  boxSmooth(sky, kSkySmoothing);
  ZEPHYL_TRY(toneMap(mapped, gainStrength, contrastStrength));
  zvk::forEachRow(thumbnail.size(), [&](int y) {
    auto* codes = thumbnail.ptr<uint16_t>(y);
    const auto* lifted = mapped.ptr<uint16_t>(y);
    const uint8_t* kept = sky.ptr(y);
    for (int x = 0, width = thumbnail.cols; x < width; ++x) {
      // The weights sum to 256 while the mask ends at 255, so full sky keeps a trace of the lift.
      // With a code of 400 lifted to 600, a mask of 255 gives 400, one of 128 gives 500 and one of
      // 0 gives 600.
      codes[x] = static_cast<uint16_t>((codes[x] * kept[x] + (256 - kept[x]) * lifted[x]) >> 8);
    }
  });
  return kOk;
}

// An offset of 3 EV gives the strongest gamma, 1.5, and one of -3 EV its reciprocal.
std::optional<float> gammaOfExposureOffset(float evOffset) {
  constexpr float kStrongest = 1.9f;
  constexpr float kPercentPerUnit = 55.555557f;
  const float factor = std::clamp(1.0f + 0.3f * evOffset, 0.1f, kStrongest);
  // Offsets too small to matter give no gamma. The negated test also sends a NaN this way.
  if (!(std::abs(evOffset) > 0.001 && std::abs(factor - 1.0f) > 0.001)) return std::nullopt;
  // An offset of 1 EV has the factor 1.3 and the strength 16, cut down from 16.7. The same cut
  // could turn the top value into 49, so a factor at its upper limit gets 50 outright.
  const auto strength = static_cast<int>(kPercentPerUnit * factor - kPercentPerUnit);
  return gammaOfStrength(factor >= kStrongest ? 50 : std::min(strength, 50));
}

Mat gainOfThumbnail(const Mat& coded, const Mat& linear, float evOffset) {
  std::vector<uint16_t> decode = linearisationCurve();
  // With the lowest gain at one, the result can only brighten. An exposure offset lowers that
  // floor below.
  GainLimits limits{kUnitGain, kMaxGain};
  if (const std::optional<float> gamma = gammaOfExposureOffset(evOffset)) {
    calc_mid_tone_table(decode.data(), 10, *gamma);
    // The table now holds codes bent by the gamma. Using them as indices chains both curves, so
    // one lookup bends and linearises a code and the thumbnail need not change.
    for (uint16_t& entry : decode) entry = linearisationCurve()[entry];
    limits.lowest = kLowestOffsetGain;
  }
  Mat gain(coded.size(), zvk::k16SC1);
  fillGainMap(coded, linear, decode.data(), 0, limits, gain);
  return gain;
}

}  // namespace

void bgr_dro_downsample(const Mat& bgr, const Mat& coded, const Mat& linear, int bits,
                        const uint16_t* curve) {
  const int width = bgr.cols;
  const int height = bgr.rows;
  const int thumb_w = coded.cols;
  const int thumb_h = coded.rows;
  // Each block must lie wholly inside the image. Up to three columns or rows at the far edges may
  // be left over; they do not enter the thumbnail but still receive gain.
  ZVK_ASSERT(width >= 4 * thumb_w && height >= 4 * thumb_h);

  const auto reduceRows = [&](const zvk::Range& rows) {
    // The four rows are added up first, per interleaved sample. A block is then four neighbouring
    // sums per channel, three entries apart.
    std::vector<int32_t> columnSums(static_cast<size_t>(3) * kBlock * thumb_w);
    for (int y = rows.start; y < rows.end; ++y) {
      std::array<const uint16_t*, kBlock> in;
      for (int i = 0; i < kBlock; ++i) in[i] = bgr.ptr<uint16_t>(kBlock * y + i);
      for (size_t i = 0; i < columnSums.size(); ++i) {
        columnSums[i] = in[0][i] + in[1][i] + in[2][i] + in[3][i];
      }

      auto* codes = coded.ptr<uint16_t>(y);
      auto* light = linear.ptr<uint16_t>(y);
      const int32_t* block = columnSums.data();
      for (int x = 0; x < thumb_w; ++x, block += 3 * kBlock) {
        const auto sum = [block](int c) {
          return block[c] + block[c + 3] + block[c + 6] + block[c + 9];
        };
        // Sixteen samples and the factor 8 add 7 bits, so the shift leaves 13. At 14 bits, white
        // gives 16383 * 128 >> 8 = 8191, and the limit below cuts at half of that.
        const int brightness = brightnessTimes8(sum(0), sum(1), sum(2)) >> (bits - 6);
        light[x] = static_cast<uint16_t>(std::min(brightness, kMaxLinear));
        // The curve is indexed by 10 bits, hence the shift of the 12-bit value; its 14-bit result
        // loses 4 bits to become a 10-bit code.
        codes[x] = curve[light[x] >> 2] >> 4;
      }
    }
  };
  zvk::parallel_for({0, thumb_h}, reduceRows, zvk::stripeHint(coded.size()));
}

Status run_dro_image(void* memory, const Mat& image, uint32_t gainStrength,
                     uint32_t contrastStrength) {
  DRO_Context* context = nullptr;
  // Set up before the context is created, so that every return below, early or not, passes through
  // the destruction.
  const ScopeExit destroy([&] { DRO_Destroy(memory, context); });
  ZEPHYL_TRY(DRO_Create(memory, &context));

  const DRO_Params params{gainStrength, 0, contrastStrength};
  // The same plane serves as input and output, so the codes are replaced in place.
  const OvraImage plane =
      singlePlaneImage(OVRA_PAF_RAW10, image.cols, image.rows, image.data, image.step);
  return DRO_Process(memory, context, &plane, 1, &plane, &params, /*linear=*/0);
}

Status bgr_dro(const Mat& bgr, BayerPattern /*pattern*/, int bits, int gainStrength,
               int contrastStrength, const Mat& skyMask, const Mat& portraitMask,
               const Mat& grayBeforeHdr, const effect_param& effect) {
  StopWatch watch("bgr_dro -||");
  const zvk::Size thumbSize{bgr.cols / kBlock, bgr.rows / kBlock};
  // An image with a side below 4 has no complete block and stays as it is.
  if (thumbSize.area() == 0) return kOk;

  const Mat coded(thumbSize, zvk::k16SC1);
  const Mat linear(thumbSize, zvk::k16SC1);
  bgr_dro_downsample(bgr, coded, linear, bits, previewToneCurve().data());
  watch.lap("bgr_dro_downsample");

  ZEPHYL_TRY(toneMapOutsideSky(coded, skyMask, gainStrength, contrastStrength));
  watch.lap("DynamicRangeOptimizationImage");

  // These steps must follow the tone mapping, whose result they correct, and precede the gain,
  // through which alone their effect reaches the image.
  if (!portraitMask.empty() && currentModeSettings().restoresPortraitBrightness) {
    restorePortraitCurve(coded, portraitMask, grayBeforeHdr);
    watch.lap("face_gamma");
    restorePortraitMean(coded, portraitMask, grayBeforeHdr);
  }

  Mat gain = gainOfThumbnail(coded, linear, effect.ev_offset);
  zvk::resize(gain, gain, bgr.size());
  applyGainMap(gain, bgr, GainRounding::kNearest);
  return kOk;
}

}  // namespace zephyl
