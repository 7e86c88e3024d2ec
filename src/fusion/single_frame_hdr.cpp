/*
 * Makes four exposures at half size from one Bayer frame, fuses and equalises them, and turns the
 * ratio of the result to the frame's linear brightness into a gain for the full-size image. Nearly
 * all planes are quarters of two caller buffers: the first holds three brackets and the
 * brightness, the second three weights and the gain map. The order of steps is therefore fixed, as
 * the full-size gain finally overwrites the first buffer. Depth changes on the way, from 15-bit
 * samples to 12-bit brackets to 10-bit codes, so each conversion has to stay between the steps it
 * joins.
 */
#include "fusion/single_frame_hdr.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "fusion/coding_curves.h"
#include "fusion/gain_map.h"
#include "fusion/laplacian_blend.h"
#include "fusion/mask_ops.h"
#include "fusion/weight_masks.h"
#include "imgcore/imgproc.h"
#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "raw/bit_depth.h"
#include "raw/preview_curve.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr int kBrackets = 4;
constexpr int kBracketBits = 12;
constexpr int kCodeBits = 10;
constexpr int kRawBits = 15;
constexpr int kExposureBits = 10;  // fraction bits of a bracket's gain
constexpr int kMaxGain = 96 * kUnitGain;

// A half-size plane over one quarter of a full-size buffer.
Mat quarterOf(const Mat& buffer, int index) {
  // Offsets assume a buffer without row padding: at 4000 x 3000 a quarter is 2000 x 1500, and
  // index 3 starts at sample 9,000,000.
  const int rows = buffer.rows / 2;
  const int cols = buffer.cols / 2;
  return {rows, cols, zvk::k16SC1,
          buffer.ptr<int16_t>() + static_cast<size_t>(index) * rows * cols};
}

// Three planes in the buffer, whose last quarter stays free, and a new one.
std::vector<Mat> fourPlanesOver(const Mat& buffer) {
  return {quarterOf(buffer, 0), quarterOf(buffer, 1), quarterOf(buffer, 2),
          Mat(buffer.rows / 2, buffer.cols / 2, zvk::k16SC1)};
}

void convertBits(const Mat& image, int fromBits, int toBits) {
  CovertRawToCertainBit(image.data, image.data, image.cols, image.rows, image.step, fromBits,
                        toBits);
}

void LinearRawScale(const Mat& base, const Mat& fused, const Mat& gain, const uint16_t* curve) {
  fillGainMap(fused, base, curve, kRawBits - kBracketBits, {kUnitGain, kMaxGain}, gain);
}

}  // namespace

void raw_hdrframes_down2_4(const Mat& raw, const std::vector<Mat>& brackets, const Mat& base,
                           BayerPattern pattern, const uint16_t* curve, float evSpan,
                           float evBase) {
  const int width = raw.cols;
  const int height = raw.rows;
  const int thumb_w = brackets[0].cols;
  const int thumb_h = brackets[0].rows;
  ZVK_ASSERT(width == 2 * thumb_w && height == 2 * thumb_h);

  // The darkest bracket just brings 15 bits down to the curve's 10.
  const auto gainOf = [](float stops) {
    // Zero stops gives 2^-5 * 1024 = 32, which takes the largest sample, 32767, to 32767 * 32 >>
    // 10 = 1023.
    return saturateCast<int32_t>(std::pow(2.0f, stops - (kRawBits - kCodeBits)) *
                                 (1 << kExposureBits));
  };
  const float referenceStops = evSpan - evBase;
  // With a span of 6 stops and a base of 2, the brackets lie at 0, 2, 4 and 6 stops, for gains of
  // 32, 128, 512 and 2048. They are 64-bit so that the product with a sample cannot overflow.
  const std::array<int64_t, kBrackets> gains = {gainOf(0), gainOf(referenceStops / 2),
                                                gainOf(referenceStops), gainOf(evSpan)};
  const BayerLayout layout(pattern);

  zvk::forEachRow(base.size(), [&](int y) {
    const auto samplesOf = [&](BayerChannel channel) {
      // From here, steps of two columns stay on one colour of the pattern.
      return raw.ptr<uint16_t>(2 * y + layout.row(channel)) + layout.column(channel);
    };
    const uint16_t* red = samplesOf(kBayerR);
    const uint16_t* green1 = samplesOf(kBayerGr);
    const uint16_t* green2 = samplesOf(kBayerGb);
    const uint16_t* blue = samplesOf(kBayerB);
    auto* brightness = base.ptr<int16_t>(y);
    for (ptrdiff_t x = 0; x < thumb_w; ++x) {
      const int sum =
          brightnessTimes8(blue[2 * x], (green1[2 * x] + green2[2 * x]) >> 1, red[2 * x]);
      brightness[x] = saturateCast<int16_t>(sum >> 3);
    }
    for (int frame = 0; frame < kBrackets; ++frame) {
      std::transform(brightness, brightness + thumb_w, brackets[frame].ptr<int16_t>(y),
                     [curve, gain = gains[frame]](int value) {
                       // Overexposed samples stop at the curve's last entry, 1023.
                       const int64_t index =
                           std::min<int64_t>((value * gain) >> kExposureBits, kMaxCode);
                       // From the curve's 14 bits to the brackets' 12.
                       return static_cast<int16_t>(curve[index] >> 2);
                     });
    }
  });
}

void RawCLAHE(Mat& image, int bits, int tiles, float clip) {
  // A 12-bit plane is multiplied by 16 to spread it over the 16-bit range for the equalisation,
  // then brought back to its own depth.
  zvk::convertTo(image, image, zvk::k16U, 1 << (16 - bits));
  zvk::applyCLAHE(image, image, clip, {tiles, tiles});
  convertBits(image, 16, bits);
}

void Single_Bayer_HDR_BGR(const Mat& raw, const Mat& bgr, const std::vector<Mat>& buffer_raws,
                          const Mat& portraitMask, const Mat& skyMask, BayerPattern pattern,
                          const effect_param& effect, float evSpan, float evBase) {
  StopWatch watch("Single_Bayer_HDR -||||");
  const int width = raw.cols;
  const int height = raw.rows;
  const size_t bufferNum = buffer_raws.size();
  ZVK_ASSERT(bufferNum >= 2);
  for (int i = 0; i < 2; ++i) {
    ZVK_ASSERT(!buffer_raws[i].empty());
    // quarterOf derives its offsets from the buffer's own size, so another size would give planes
    // that do not match the frame.
    ZVK_ASSERT(buffer_raws[i].rows == height && buffer_raws[i].cols == width);
  }
  const std::vector<Mat> brackets = fourPlanesOver(buffer_raws[0]);
  const std::vector<Mat> weights = fourPlanesOver(buffer_raws[1]);
  const Mat base = quarterOf(buffer_raws[0], 3);
  const Mat gain = quarterOf(buffer_raws[1], 3);

  raw_hdrframes_down2_4(raw, brackets, base, pattern, previewToneCurve().data(), evSpan, evBase);
  watch.lap("raw_hdrframes_down2");
  calc_weight_mask(brackets, weights, kBracketBits);
  watch.lap("calc_weight_mask");
  Mat fused;
  Laplacianblending(brackets, weights, fused, portraitMask, skyMask, {}, {}, {}, {}, kBracketBits,
                    /*clamp=*/true, /*levelReduction=*/0, effect);
  watch.lap("Laplacianblending");
  runStep(watch, "RawCLAHE", [&] { RawCLAHE(fused, kBracketBits, /*tiles=*/4, /*clip=*/1.2f); });
  watch.lap("tonemap_clamp_scale");

  convertBits(fused, kBracketBits, kCodeBits);
  LinearRawScale(base, fused, gain, linearisationCurve().data());
  watch.lap("LinearRawScale");

  boxSmooth(gain, 3);
  // This plane covers the first buffer, brackets and brightness included, so the gain map must be
  // finished by now. The small map lies in the second buffer and is not overwritten while it is
  // enlarged.
  Mat fullSizeGain(height, width, zvk::k16SC1, buffer_raws[0].data);
  zvk::resize(gain, fullSizeGain, raw.size());
  applyGainMap(fullSizeGain, bgr, GainRounding::kDown);
  watch.lap("LinearRawTonemap");
}

}  // namespace zephyl
