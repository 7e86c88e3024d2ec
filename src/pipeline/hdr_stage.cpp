/*
 * Merges the exposures of a night capture into the reference BGR image, by one of two routes.
 * bgr_helvar mosaics the reference again, blends it with the next darker RAW frame, demosaics the
 * blend and tone-maps it as a single frame. bgr_hdr fuses a stack of YUV planes whose last
 * exposure is a brightened copy of the reference. Both first test for ghosting and, if there is
 * too much, return kOk with the reference image unchanged. RAW_HDR carries the planes, masks and
 * thumbnails between the steps, and bgrRef is both input and result, so previews must be taken
 * before it is overwritten.
 */
#include "pipeline/hdr_stage.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "fusion/hdr_fusion.h"
#include "fusion/local_tone.h"
#include "fusion/single_frame_hdr.h"
#include "fusion/yuv16.h"
#include "imgcore/curves.h"
#include "imgcore/cv_view.h"
#include "imgcore/parallel.h"
#include "imgcore/simd.h"
#include "pipeline/masks.h"
#include "pipeline/scaling.h"
#include "pipeline/single_frame.h"
#include "raw/previews.h"
#include "runstate/globals.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

constexpr int kGammaEntries = 1 << 14;
constexpr int kLargest14Bit = 16383;

// A straight line over the lux index that leaves the scene's own value at 450 and arrives at
// endValue at endLux. endLux must be above 450, because the slope divides by the difference; 451
// makes it practically a step.
struct EvPlusRule {
  int32_t mode;
  int endLux;
  float endValue;
};
constexpr EvPlusRule kEvPlusRules[] = {
    {427, 451, 0.01f}, {440, 451, 0.01f}, {488, 500, 1.0f}, {1493, 500, 1.0f}};
constexpr EvPlusRule kDefaultEvPlus = {0, 500, 0.1f};

double countNonZero(const zvk::Mat& m) {
  double count = 0;
  for (int y = 0; y < m.rows; ++y) {
    const uint8_t* row = m.ptr(y);
    for (int x = 0; x < m.cols; ++x) count += row[x] != 0;
  }
  return count;
}

// An empty matrix gives 0 instead of dividing by zero.
double meanOf(const zvk::Mat& m) {
  double sum = 0;
  for (int y = 0; y < m.rows; ++y) {
    const uint8_t* row = m.ptr(y);
    for (int x = 0; x < m.cols; ++x) sum += row[x];
  }
  return m.total() ? sum / static_cast<double>(m.total()) : 0;
}

}  // namespace

// Accepts the fusion if at most a quarter of the thumbnail is ghost and two mean grey levels
// differ by less than 17.
bool fusionIsSound(const RAW_HDR& hdr) {
  const int r = hdr.ref_id;
  const double ghostRatio = countNonZero(hdr.hl_ghost) / (double{1} * hdr.thumb_w * hdr.thumb_h);
  // The cast drops the fraction, so a difference of 16.9 still passes. With a reference index
  // below 2 the second mean counts as 0, and the reference's own mean has to stay under 17.
  const int lumDiff = static_cast<int>(std::abs(
      meanOf(hdr.thumb_match_grays[r]) - (r - 1 >= 1 ? meanOf(hdr.thumb_match_grays[r - 1]) : 0)));
  logAt(kLogSteps, "ghost_ratio %f", ghostRatio);
  logAt(kLogSteps, "avglumdiff %d", lumDiff);
  return ghostRatio <= 0.25 && lumDiff < 17;
}

// The EV by which bgr_hdr brightens its copy of the reference; the caller raises 2 to it. Darker
// thumbnails ask for more, and higher lux indices move the answer to the mode's end value.
float evPlusScale(RAW_HDR& hdr, const effect_param& effect) {
  float cdf[256];
  getImhist(hdr.thumb_grays[hdr.ref_id], cdf);
  const float dark = cdf[4], low = cdf[16];
  logAt(kLogSteps, "dark=%f,low=%f", dark, low);
  // `low` is the share of thumbnail pixels at level 16 or below. Up to 0.2 adds nothing and 0.45
  // or more adds a full stop; 0.35 adds 0.6.
  const float evDark = std::min(std::max((low - 0.2f) * 4.0f, 0.0f), 1.0f) + effect.fEVBase;
  const EvPlusRule* found = findModeRule(GlobalCameraMode, kEvPlusRules);
  const EvPlusRule& rule = found ? *found : kDefaultEvPlus;
  // For an evDark of 0.6 and the default rule, alpha is -0.01 and beta 5.1, so a lux index of 475
  // gives 0.35, halfway from 0.6 to 0.1.
  const float alpha = (rule.endValue - evDark) / static_cast<float>(rule.endLux - 450);
  const float beta = rule.endValue - alpha * static_cast<float>(rule.endLux);
  logAt(kLogSteps, "alpha=%f,beta=%f", alpha, beta);
  const int lux = GlobalLuxIndex;
  const float scale = lux < 450            ? evDark
                      : lux >= rule.endLux ? rule.endValue
                                           : alpha * static_cast<float>(lux) + beta;
  logAt(kLogSteps, "ev+ scale_ev=%f", scale);
  return scale;
}

// (m b + (255 - m) a) >> 8 for each sample, with the mask's weight m of the pixel. Widened to 32
// bits, where the products fit; the shift rounds down, as on the integers.
void LinearFusion_BGR(zvk::Mat& A, zvk::Mat& B, zvk::Mat& mask, zvk::Mat& out) {
  zvk::forEachRow(A.size(), [&](int y) {
    const int16_t* a = A.ptr<int16_t>(y);
    const int16_t* b = B.ptr<int16_t>(y);
    const uint8_t* m = mask.ptr(y);
    int16_t* o = out.ptr<int16_t>(y);
    forEachVector<int32_t>(A.cols, [&](auto d, int x) {
      // Rebinding keeps the lane count of the 32-bit vector, so each lane holds one pixel's weight
      // and one sample per channel.
      const hn::Rebind<int16_t, decltype(d)> d16;
      const hn::Rebind<uint8_t, decltype(d)> d8;
      const auto weight = hn::PromoteTo(d, hn::LoadU(d8, m + x));
      const auto rest = hn::Sub(hn::Set(d, 255), weight);
      hn::Vec<decltype(d16)> a0, a1, a2, b0, b1, b2;
      // All three channels of both images are loaded before the store, which lets `out` be A
      // itself, as bgr_hdr passes it.
      hn::LoadInterleaved3(d16, a + 3 * x, a0, a1, a2);
      hn::LoadInterleaved3(d16, b + 3 * x, b0, b1, b2);
      const auto blend = [&](auto from, auto to) {
        const auto sum =
            hn::Add(hn::Mul(weight, hn::PromoteTo(d, to)), hn::Mul(rest, hn::PromoteTo(d, from)));
        return hn::DemoteTo(d16, hn::ShiftRight<8>(sum));
      };
      hn::StoreInterleaved3(blend(a0, b0), blend(a1, b1), blend(a2, b2), d16, o + 3 * x);
    });
  });
}

// Fills cdf[i] with the share of pixels at level i or below, ending at 1. The image must be 8-bit
// with one channel and not empty, since the pixel count is the divisor.
void getImhist(zvk::Mat& src, float cdf[256]) {
  ZVK_ASSERT(src.depth() == 0);
  double histogram[256] = {};
  for (int y = 0; y < src.rows; ++y) {
    const uint8_t* row = src.ptr(y);
    for (int x = 0; x < src.cols; ++x) ++histogram[row[x]];
  }
  const double total = static_cast<double>(src.total());
  double sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += histogram[i];
    cdf[i] = static_cast<float>(sum / total);
  }
}

// Halves the image and writes two luminances per 2 x 2 block: a plain one, and one that leans
// towards green where the mask is set. Their ratio becomes the gain in AdjustFusionColor_rgb.
void rgb_hdr_down2(zvk::Mat& bgr, zvk::Mat& lum, zvk::Mat& lumBlend, zvk::Mat& mask) {
  zvk::Mat m(lum.size(), zvk::k8UC1);
  cv::Mat mv = zvk::cvView(m);
  cv::resize(zvk::cvView(mask), mv, mv.size(), 0, 0, cv::INTER_LINEAR);
  const auto rows = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uint16_t* r0 = bgr.ptr<uint16_t>(2 * y);
      const uint16_t* r1 = bgr.ptr<uint16_t>(2 * y + 1);
      int16_t* l = lum.ptr<int16_t>(y);
      int16_t* lb = lumBlend.ptr<int16_t>(y);
      const uint8_t* mk = m.ptr(y);
      for (int x = 0; x < lum.cols; ++x) {
        int sums[3];
        for (int c = 0; c < 3; ++c) {
          sums[c] = r0[6 * x + c] + r0[6 * x + 3 + c] + r1[6 * x + c] + r1[6 * x + 3 + c] + 2;
        }
        const int b = sums[0] >> 2, g = sums[1] >> 2, r = sums[2] >> 2;
        // Over 8, this weighs the brightest channel heavily and leaves greys unchanged. Averages
        // of 100, 200 and 300 give (600 + 1500) >> 3 = 262. The limit of 131072 is 8 x 16384, so
        // `l` stays within 14 bits.
        const int L = b + g + r + 5 * std::max({b, g, r});
        l[x] = static_cast<int16_t>(L < 131072 ? L >> 3 : kLargest14Bit);
        const int gc = sums[1] > 65535 ? kLargest14Bit : g;
        lb[x] = static_cast<int16_t>(((L >> 3) * (255 - mk[x]) + gc * mk[x] + 128) >> 8);
      }
    }
  };
  zvk::parallel_for({0, lum.rows}, rows, static_cast<double>(bgr.rows) * bgr.cols / 262144);
}

// Darkens or brightens the masked colours by one gain per pixel, the same for all three channels,
// so hue is kept apart from clipping. The gains are worked out at half size and scaled up. The
// result is always 0.
int AdjustFusionColor_rgb(zvk::Mat& bgr, zvk::Mat& /*unused*/, zvk::Mat& mask) {
  const int h = bgr.rows >> 1, w = bgr.cols >> 1;
  zvk::Mat lum(h, w, zvk::k16SC1), lumBlend(h, w, zvk::k16SC1), gain(h, w, zvk::k16UC1);
  rgb_hdr_down2(bgr, lum, lumBlend, mask);
  const auto gains = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      // The planes were made as signed, but `lum` holds 0 to 16383, which reads the same as
      // unsigned.
      const uint16_t* l = lum.ptr<uint16_t>(y);
      const uint16_t* lb = lumBlend.ptr<uint16_t>(y);
      uint16_t* g = gain.ptr<uint16_t>(y);
      for (int x = 0; x < w; ++x) {
        if (l[x] == 0) {
          // Black has no ratio; 128 is unity in this Q7 gain.
          g[x] = 128;
          continue;
        }
        // Under a full mask, a luminance of 8000 with green at 4000 has a blend of 3984, so the
        // gain is 63, or about 0.49.
        const auto ratio = static_cast<uint16_t>((uint32_t{lb[x]} * 128) / l[x]);
        g[x] = static_cast<uint16_t>(std::min<int>(std::max<int>(ratio, 1), 12288));
      }
    }
  };
  zvk::parallel_for({0, h}, gains, static_cast<double>(h) * w / 65536);
  cv::Mat gv = zvk::cvView(gain);
  // Smoothing the small gain plane, then enlarging it with interpolation, keeps block edges out of
  // the full-size image.
  cv::boxFilter(gv, gv, CV_16U, {3, 3}, {-1, -1}, true, cv::BORDER_REFLECT_101);
  zvk::Mat full(bgr.rows, bgr.cols, zvk::k16UC1);
  cv::Mat fv = zvk::cvView(full);
  cv::resize(gv, fv, fv.size(), 0, 0, cv::INTER_LINEAR);
  const auto tone = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      uint16_t* v = bgr.ptr<uint16_t>(y);
      const uint16_t* f = full.ptr<uint16_t>(y);
      for (int x = 0; x < bgr.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
          const auto scaled = static_cast<uint16_t>((uint32_t{f[x]} * v[3 * x + c]) >> 7);
          v[3 * x + c] = std::min<uint16_t>(scaled, kLargest14Bit);
        }
      }
    }
  };
  zvk::parallel_for({0, bgr.rows}, tone, static_cast<double>(bgr.rows) * bgr.cols / 262144);
  return 0;
}

void BGR2Raw(const zvk::Mat& bgr, zvk::Mat& raw, BayerPattern pattern) {
  // For each pattern, which of a pair of BGR pixels' six samples each mosaic position takes: even
  // row even column, even row odd column, odd row even column, odd row odd column.
  static constexpr int kTaken[4][4] = {{2, 4, 1, 3}, {1, 5, 0, 4}, {1, 3, 2, 4}, {0, 4, 1, 5}};
  // A pattern outside the four is treated as RGGB.
  const int* taken = kTaken[pattern >= QBP_RGGB && pattern <= QBP_BGGR ? pattern : QBP_RGGB];
  const auto pairs = [&](const zvk::Range& range) {
    for (int p = range.start; p < range.end; ++p) {
      for (int half = 0; half < 2; ++half) {
        const uint16_t* in = bgr.ptr<uint16_t>(2 * p + half);
        uint16_t* out = raw.ptr<uint16_t>(2 * p + half);
        // No interpolation: each position keeps one channel of its own pixel. For RGGB the even
        // row takes sample 2, the first pixel's red, and 4, the second's green; the odd row takes
        // 1 and 3. An odd last column or row is not written.
        for (int x = 0; x + 1 < bgr.cols; x += 2) {
          out[x] = in[3 * x + taken[2 * half]];
          out[x + 1] = in[3 * x + taken[2 * half + 1]];
        }
      }
    }
  };
  zvk::parallel_for({0, bgr.rows / 2}, pairs, static_cast<double>(bgr.rows) * bgr.cols / 262144);
}

// Needs a reference index of at least 1, since the frame before it is the other half of the blend.
// The blend stays in hdr.ref_bgr16 even when the later steps are skipped.
Status bgr_helvar(RAW_HDR& hdr, Frames& mfarray, zvk::Mat& bgrRef, zvk::Mat& outY,
                  effect_param& effect) {
  StopWatch watch("linearfusion_helvar -|||");
  const int n = hdr._fnum, r = hdr.ref_id;
  ZVK_ASSERT_AS(n == 2 || n == 3, "fusion_num == 2 || fusion_num == 3");
  zvk::Mat raw(hdr.height, hdr.width, zvk::k16SC1);
  BGR2Raw(bgrRef, raw, hdr.bayer);
  // The blend is demosaicked with the frames' packed rows; a padded output plane cannot hold it.
  zvk::Mat blend = outY.step == 2 * outY.cols ? outY : zvk::Mat(outY.size(), zvk::k16SC1);
  hdr.ref_bgr16 = blend;
  hdr.frame_images[r] = raw;

  if (countNonZero(hdr.hl_ghost) > 0.25 * hdr.thumb_w * hdr.thumb_h) {
    logAt(kLogSteps, "ghost checked be large, no hdr!");
    // This early exit still has to wait for the sky segmentation when that is switched on.
    if (GlobalDwaramVoid && GlobalDwaramVoid->ai_work_mode && GlobalDwaramVoid->enable_skyseg) {
      wait_sky_seg_thread(GlobalhandleVoid);
      watch.lap("Terravumentation_GPU_End_Return");
    }
    return kOk;
  }
  // Brings the reference to frame 0's exposure on a 15-bit scale. At depth 14, with the reference
  // two stops above frame 0, the factor is 2^(1 - 2) = 0.5.
  const float factor =
      std::exp2(static_cast<float>(15 - hdr.depth) - hdr.ev_list[r] + hdr.ev_list[0]);
  runStep("scaleRaw", [&] { scaleRaw(hdr.frame_images[r], hdr.frame_images[r], 15, factor); });

  zvk::Mat w(hdr.height, hdr.width, zvk::k8UC1);
  runStep("resize", [&] {
    cv::Mat wv = zvk::cvView(w);
    cv::resize(zvk::cvView(hdr.thumb_match_grays[r]), wv, wv.size(), 0, 0, cv::INTER_LINEAR);
  });
  // Weights are Q7 here, not 0 to 255: 64 averages the two frames and 128 takes the reference
  // alone. The thumbnail's values must therefore not exceed 128.
  runStep("LinearFusionRaw", [&] {
    const zvk::Mat& a = hdr.frame_images[r];
    const zvk::Mat& b = hdr.frame_images[r - 1];
    zvk::forEachRow(a.size(), [&](int y) {
      const uint16_t* pa = a.ptr<uint16_t>(y);
      const uint16_t* pb = b.ptr<uint16_t>(y);
      const uint8_t* pw = w.ptr(y);
      uint16_t* out = blend.ptr<uint16_t>(y);
      for (int x = 0; x < a.cols; ++x) {
        const uint32_t m = pw[x];
        out[x] = static_cast<uint16_t>((m * pa[x] + (128 - m) * pb[x]) >> 7);
      }
    });
  });
  watch.lap("LinearFusionRaw");

  zvk::Mat gray10(hdr.thumb_h, hdr.thumb_w, zvk::k16UC1);
  hdr.ref_thumb_bgr8.create(hdr.thumb_h, hdr.thumb_w, zvk::k8UC3);
  // Taken before the demosaic overwrites bgrRef, and before the return below, so the preview
  // exists on either path.
  bgr16_down4_gray10_bgr8(bgrRef, gray10, hdr.ref_thumb_bgr8, 14);
  watch.lap("bgr16_down4_gray10_bgr8");
  if (static_cast<double>(effect.fEVBase) <= 0.01 && hdr.lux_index >= 511) return kOk;

  logAt(kLogSteps, "hdr_bit_offset=%f", effect.fEVBase);
  // The EV range the single-frame step has to cover: the base boost plus the distance between
  // frame 0 and the reference.
  const float span = effect.fEVBase + (hdr.ev_list[r] - hdr.ev_list[0]);
  _tag_RAWImage input = mfarray[0];
  // Only the data pointer changes. Size, pattern and row step stay those of frame 0, which is why
  // the blend needs packed rows.
  input.data = blend.data;
  runStep("BayerRaw_demosaic", [&] { BayerRaw_demosaic(input, describeBgr(input, bgrRef)); });
  runStep(watch, "Single_Bayer_HDR", [&] {
    Single_Bayer_HDR_BGR(blend, bgrRef, hdr.frame_images, hdr.portrait_mask, hdr.sky_weight,
                         hdr.bayer, effect, span, effect.fEVBase);
  });
  runStep(watch, "scaleRawBGR", [&] {
    // Undoes the 15-bit scale: at depth 14 the factor is 0.5.
    scaleRawBGR(bgrRef, bgrRef, hdr.depth, std::exp2(static_cast<float>(hdr.depth - 15)));
  });
  Status code = kOk;
  if (effect.tone_contrast || effect.tone_length) {
    code = runStep("raw_dro", [&] {
      return bgr_dro(bgrRef, hdr.bayer, hdr.depth, effect.tone_length, effect.tone_contrast,
                     hdr.sky_weight, hdr.portrait_mask, gray10, effect);
    });
  }
  watch.lap("raw_dro");
  return code;
}

// The stack has one exposure more than was fused before: with hdr_num 3, n is 2, slot 1 is the
// reference and slot 2 its brightened copy, made here.
Status bgr_hdr(RAW_HDR& hdr, Frames& mfarray, zvk::Mat& bgrRef, zvk::Mat& /*outY*/,
               DUSKW_Param* /*param*/, effect_param& effect) {
  StopWatch watch("bgr_hdr -|||");
  const int n = hdr._fnum, r = hdr.ref_id;
  ZVK_ASSERT_AS(n == hdr.hdr_num - 1, "fusion_num == hdr_num - 1");
  ZVK_ASSERT_AS(r == n - 1, "ref_id == fusion_num - 1");
  hdr.ref_bgr16 = bgrRef;
  for (size_t j = 0; j < mfarray.size() && n - 1 + j < hdr.frame_images.size(); ++j) {
    hdr.frame_images[n - 1 + j] = mfarray[j].mat();
  }
  if (!fusionIsSound(hdr)) {
    logAt(kLogSteps, "NO HDR!");
    return kOk;
  }
  // The ghost map's weight replaces parts of the reference with hdr.bgr16, which is not needed
  // afterwards and is released.
  runStep(watch, "LinearFusion_BGR",
          [&] { LinearFusion_BGR(bgrRef, hdr.bgr16, hdr.ghost_map, bgrRef); });
  hdr.bgr16.release();

  std::vector<uint16_t> gamma(kGammaEntries), degamma(kGammaEntries);
  runStep(watch, "calc_gamma_degammaTable", [&] {
    calc_gamma_table(gamma.data(), 14, hdr.gamma);
    calc_degamma_table(degamma.data(), 14, 1 / hdr.gamma);
  });

  const int hdrNum = hdr.hdr_num;
  // Spare slots are used as luminance planes to avoid allocating. With hdr_num 3 and six slots,
  // planes 0 to 2 take slots 3 to 5, which the loop above fills from mfarray[2] on if there are
  // that many frames.
  const bool lend = static_cast<int>(hdr.frame_images.size()) >= 2 * hdrNum;
  const auto stackPlane = [&](int i) {
    return lend ? hdr.frame_images[hdrNum + i] : zvk::Mat(hdr.height, hdr.width, zvk::k16SC1);
  };
  // The darker exposures already have their luminance; it moves into the stack, and each source
  // plane is released at once to limit the memory in use.
  for (int i = 0; i <= n - 2; ++i) {
    hdr.yuv_y_stack[i] = stackPlane(i);
    hdr.yuv_y[i].copyTo(hdr.yuv_y_stack[i]);
    hdr.yuv_y[i].release();
  }
  // The reference and its brightened copy get empty planes, filled by the two conversions below.
  for (int i = n - 1; i <= n; ++i) {
    hdr.yuv_y_stack[i] = stackPlane(i);
    hdr.yuv_u[i].create(hdr.height / 2, hdr.width / 2, zvk::k16SC1);
    hdr.yuv_v[i].create(hdr.height / 2, hdr.width / 2, zvk::k16SC1);
  }
  // Must come before scale_bgr, which brightens bgrRef in place; the same goes for the preview
  // further down.
  runStep(watch, "bgr16toyuv16", [&] {
    bgr16toyuv16(bgrRef, hdr.frame_images[n - 1], hdr.yuv_y_stack[n - 1], hdr.yuv_u[n - 1],
                 hdr.yuv_v[n - 1], gamma.data());
  });

  const float scaleEv = evPlusScale(hdr, effect);
  zvk::Mat gray10(hdr.thumb_h, hdr.thumb_w, zvk::k16UC1);
  hdr.ref_thumb_bgr8.create(hdr.thumb_h, hdr.thumb_w, zvk::k8UC3);
  bgr16_down4_gray10_bgr8(bgrRef, gray10, hdr.ref_thumb_bgr8, 14);
  watch.lap("bgr16_down4_gray10_bgr8");

  // An EV of 0.35 multiplies the samples by about 1.27. From here bgrRef is the brightened
  // exposure, until the fusion writes its result there.
  scale_bgr(bgrRef, bgrRef, 14, std::exp2(scaleEv));
  bgr16toyuv16(bgrRef, hdr.frame_images[n], hdr.yuv_y_stack[n], hdr.yuv_u[n], hdr.yuv_v[n],
               gamma.data());
  watch.lap("bgr16toyuv16");

  runStep(watch, "RawHDRFusion_bgr", [&] {
    RawHDRFusion_bgr(hdr.frame_images, hdr.yuv_y_stack, hdr.yuv_u, hdr.yuv_v, hdr.ghost_map,
                     hdr.ghost_map_only, hdr.portrait_mask, hdr.face_mask, hdr.sky_weight,
                     hdr.red_mask, hdr.ref_bgr16, bgrRef, hdr.bayer, hdr.thumb_gains,
                     degamma.data(), effect, hdr.ev_list, hdr.ref_total_gain);
  });
  if (!hdr.red_mask.empty()) {
    zvk::Mat none;
    runStep("AdjustFusionColor_rgb", [&] { AdjustFusionColor_rgb(bgrRef, none, hdr.red_mask); });
  }
  watch.lap("AdjustFusionColor_rgb");
  Status code = kOk;
  // With both strengths at zero the tone step is left out and the status stays kOk; otherwise its
  // code is the answer.
  if (effect.tone_contrast || effect.tone_length) {
    code = runStep("bgr_dro", [&] {
      return bgr_dro(bgrRef, hdr.bayer, hdr.depth, effect.tone_length, effect.tone_contrast,
                     hdr.sky_weight, hdr.portrait_mask, gray10, effect);
    });
  }
  watch.lap("bgr_dro");
  return code;
}

}  // namespace zephyl
