/*
 * Adjusts pixels in parallel bands of rows: it gives back part of the noise a denoiser removed,
 * changes saturation, recolours a dark RAW frame against a reference, and mixes two 8-bit images.
 * The two noise steps compare the denoised picture with one from before the denoise and add back a
 * Q10 share of the difference. Three of the steps bring their masks to the working size through
 * resizedMask, which turns an empty mask into zeros, so their pixel loops need no case for it. The
 * steps share no state and do not call one another.
 */
#include "pipeline/colour_steps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "imgcore/bayer.h"
#include "imgcore/cv_view.h"
#include "imgcore/error.h"
#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "pipeline/lens_shading.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

constexpr int kWhite14 = 16383;
// A mask pixel counts towards the overlap test from 33 up, so faint soft edges do not sway it; the
// blending itself uses every nonzero value.
constexpr int kMaskThreshold = 33;

// One stripe per `per` pixels: 4000 x 3000 at 262144 gives about 45.8.
double stripes(int rows, int cols, int per) { return static_cast<double>(rows) * cols / per; }

// What the zeros of an empty mask mean depends on the caller: full effect in ApplyRawSat, the
// reference frame alone in adjust_lowImg_awb.
zvk::Mat resizedMask(const zvk::Mat& mask, zvk::Size size) {
  zvk::Mat out(size, zvk::k8UC1);
  if (mask.empty()) {
    out.setTo(0);
    return out;
  }
  cv::Mat view = zvk::cvView(out);
  cv::resize(zvk::cvView(mask), view, view.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

// Held to the range of int for the tiniest gains.
int q10Share(float f, float gain) {
  // An intensity of 50 leaves f = 0.5; with a gain of 2 the share is 0.25, or 256 in Q10. Dividing
  // by the gain evens out the noise once white balance multiplies the channel.
  return saturateCast<int>(static_cast<double>(f / gain * 1024) + 0.5);
}

}  // namespace

int backfill_raw_nosie(const _tag_RAWImage& source, _tag_RAWImage& target, int denoise_intensity) {
  ZVK_ASSERT_AS(denoise_intensity >= 0 && denoise_intensity <= 100,
                "denoise_intensity >= 0 && denoise_intensity <= 100");
  // An unknown pattern is logged and still answers 0, with the target left as it was, because the
  // shares below cannot be assigned to mosaic positions.
  if (source.bayer < QBP_RGGB || source.bayer > QBP_BGGR) {
    ZEPHYL_LOG_BAD_ARGUMENT("Unknown u32PixelArrayFormat  %d\n", source.bayer);
    return 0;
  }
  const float f = static_cast<float>(100 - denoise_intensity) / 100;
  const int kR = q10Share(f, source.awb_gain[0]), kG = q10Share(f, source.awb_gain[1]),
            kB = q10Share(f, source.awb_gain[2]);
  const BayerLayout layout(source.bayer);
  // Indexed by the position in the 2 x 2 cell, row x 2 + column, which is how the pixel loop looks
  // a share up without asking for the colour.
  int k[4];
  k[layout.position(kBayerR)] = kR;
  k[layout.position(kBayerGr)] = k[layout.position(kBayerGb)] = kG;
  k[layout.position(kBayerB)] = kB;
  const auto rows = [&](const zvk::Range& range) {
    // Each step takes a pair of rows so that `half` is the row within the Bayer cell. An odd last
    // row or column is not touched.
    for (int r = range.start; r < range.end; ++r) {
      for (int half = 0; half < 2; ++half) {
        const auto* s = reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(source.data) +
                                                         int64_t{2 * r + half} * source.step);
        auto* t = reinterpret_cast<int16_t*>(static_cast<uint8_t*>(target.data) +
                                             int64_t{2 * r + half} * target.step);
        for (int x = 0; x < 2 * (source.i32Width / 2); ++x) {
          const auto d = static_cast<int16_t>(s[x] - t[x]);
          // A tiny white-balance gain makes a share as large as int holds: 64 bits, and the
          // result held to the sample's range. A gain below 1 gives a share above 1, which may
          // overshoot the source below black: such a sample stops at 0 rather than wrap to white.
          const int64_t fill = (512 + int64_t{k[2 * half + (x & 1)]} * d) >> 10;
          // With a source of 1000, a target of 900 and a share of 256, the fill is (512 + 25600)
          // >> 10 = 25, giving 925.
          t[x] = static_cast<int16_t>(std::clamp<int64_t>(t[x] + fill, 0, INT16_MAX));
        }
      }
    }
  };
  zvk::parallel_for({0, source.i32Height / 2}, rows,
                    stripes(source.i32Height, source.i32Width, 262144));
  return 0;
}

// Takes the change from green alone and adds the same amount to blue and red, so the noise returns
// as brightness and the colour differences stay, except where a channel is clamped. The share is
// chosen per pixel: the general one, then the portrait's, then the face's.
int backfill_rgb_noise_channel_lum_mask(std::vector<zvk::Mat>& planes, zvk::Mat& target,
                                        zvk::Mat& portrait, zvk::Mat& face, int bits,
                                        int denoise_intensity, int portraitIntensity,
                                        int faceIntensity) {
  const FunctionLog function("backfill_rgb_noise_channel_lum_mask");
  ZVK_ASSERT_AS(denoise_intensity >= 0 && denoise_intensity <= 100,
                "denoise_intensity >= 0 && denoise_intensity <= 100");
  const auto share = [](int intensity) {
    return static_cast<int>(static_cast<double>(100 - intensity) / 100 * 1024 + 0.5);
  };
  const int kAll = share(denoise_intensity), kPortrait = share(portraitIntensity),
            kFace = share(faceIntensity);
  const zvk::Mat p = resizedMask(portrait, target.size());
  const zvk::Mat q = resizedMask(face, target.size());

  // Each band counts in local variables and adds to these once, which keeps the atomics out of the
  // pixel loop.
  std::atomic<int> overlap = 0, portraitCount = 0, faceCount = 0;
  if (!portrait.empty() || !face.empty()) {
    // Counting runs at the masks' own resolution, before any resizing. The bounds test on the face
    // covers a face mask smaller than the portrait.
    const zvk::Mat& shape = portrait.empty() ? face : portrait;
    const auto count = [&](const zvk::Range& range) {
      int o = 0, pc = 0, fc = 0;
      for (int y = range.start; y < range.end; ++y) {
        for (int x = 0; x < shape.cols; ++x) {
          const bool inP = !portrait.empty() && portrait.ptr(y)[x] >= kMaskThreshold;
          const bool inF =
              !face.empty() && y < face.rows && x < face.cols && face.ptr(y)[x] >= kMaskThreshold;
          pc += inP;
          fc += inF;
          o += inP && inF;
        }
      }
      overlap += o;
      portraitCount += pc;
      faceCount += fc;
    };
    zvk::parallel_for({0, shape.rows}, count, stripes(shape.rows, shape.cols, 262144));
  }
  // The face intensity applies only if over 80 per cent of the face pixels lie in the portrait,
  // and more than 10 of them. The first test also guards the division: an overlap above 10 means
  // faceCount is above 10 too.
  const bool overlaps =
      overlap > 10 && static_cast<float>(overlap) / static_cast<float>(faceCount) > 0.8f;
  logAt(kLogCalls,
        "iAreaOverlapCount = %d, iAreaPortraitCount = %d, iAreaFaceCount = %d, "
        "(float)iAreaOverlapCount / (float)iAreaFaceCount = %f",
        overlap.load(), portraitCount.load(), faceCount.load(),
        faceCount ? static_cast<float>(overlap) / static_cast<float>(faceCount) : 0.0f);
  logAt(kLogCalls, "bFlagOverlap = %d", overlaps);

  const int white = (1 << bits) - 1;
  const zvk::Mat& green = planes[1];
  const auto rows = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      int16_t* px = target.ptr<int16_t>(y);
      const int16_t* l = green.ptr<int16_t>(y);
      const uint8_t* pm = p.ptr(y);
      const uint8_t* qm = q.ptr(y);
      for (int x = 0; x < target.cols; ++x) {
        int k = kAll;
        // Skipping zero mask pixels keeps k exact there, since the shift by 8 would otherwise
        // shave it. At mask 255 a portrait share of 1024 becomes (261120 + 128) >> 8 = 1020.
        if (pm[x]) k = (kPortrait * pm[x] + (255 - pm[x]) * k + 128) >> 8;
        if (qm[x] && overlaps) k = (kFace * qm[x] + (255 - qm[x]) * k + 128) >> 8;
        const int b = px[3 * x], g = px[3 * x + 1], r = px[3 * x + 2];
        // Floor rounds towards minus infinity: with k = 205 a difference of 40 adds 8, and one of
        // -40 takes away 9.
        const int g2 =
            std::clamp(g + static_cast<int>(std::floor(k * (l[x] - g) / 1024.0)), 0, white);
        px[3 * x] = static_cast<int16_t>(std::clamp(b - g + g2, 0, white));
        px[3 * x + 1] = static_cast<int16_t>(g2);
        px[3 * x + 2] = static_cast<int16_t>(std::clamp(r - g + g2, 0, white));
      }
    }
  };
  zvk::parallel_for({0, target.rows}, rows, stripes(target.rows, target.cols, 262144));
  return 0;
}

void ApplyRawSat(zvk::Mat& bgr, zvk::Mat& faces, int saturation) {
  if (saturation == 0) return;
  const float s = static_cast<float>(std::clamp(saturation, -100, 100)) / 100;
  const zvk::Mat q = resizedMask(faces, bgr.size());
  constexpr float W = kWhite14;
  const auto rows = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      int16_t* px = bgr.ptr<int16_t>(y);
      const uint8_t* qm = q.ptr(y);
      for (int x = 0; x < bgr.cols; ++x) {
        int16_t* c = px + 3 * x;
        const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
        // Near-grey pixels, with a spread of 16 or less, have no hue worth scaling. Skipping them
        // also keeps the saturation formula below from dividing by zero at pure black and pure
        // white.
        if ((mx - mn) / W < 0.001f) continue;
        const float sum = (mx + mn) / W, L = sum * 0.5f, LW = L * W;
        int next[3];
        for (int i = 0; i < 3; ++i) {
          const float v = c[i];
          float n = 0;
          if (s < 0) {
            // Moves each channel towards the lightness: at -50 a value of 10000 with lightness
            // 8000 becomes 9000, and at -100 all three meet at the lightness.
            n = static_cast<float>(static_cast<int>(LW + (s + 1) * (v - LW)));
          } else {
            // S is the HSL saturation. The distance from the lightness grows by 1 / a: at +50 a
            // pixel with S = 0.3 has it doubled, while one with S = 0.8 gets 1.25, just enough to
            // reach full saturation. At +100 the first branch is taken for any S above 0, so 1 - s
            // never becomes a zero divisor.
            const float S = ((mx - mn) / W) / (L < 0.5f ? sum : 2 - sum);
            const float a = S + s >= 1 ? S : 1 - s;
            const float f = 1 / a - 1;
            n = static_cast<float>(static_cast<int>(v + f * (v - LW)));
          }
          next[i] = std::clamp(static_cast<int>(n), 0, kWhite14);
        }
        for (int i = 0; i < 3; ++i) {
          c[i] = static_cast<int16_t>((qm[x] * c[i] + (255 - qm[x]) * next[i] + 128) >> 8);
        }
      }
    }
  };
  zvk::parallel_for({0, bgr.rows}, rows, stripes(bgr.rows, bgr.cols, 65536));
}

void adjust_lowImg_awb(_tag_RAWImage& ref, _tag_RAWImage& low, zvk::Mat& mask, zvk::Mat& gains,
                       _tag_QEN_LenshadingTable* lsc) {
  if (!isBayerPattern(low.bayer)) {
    char text[48];
    std::snprintf(text, sizeof text, "Unknown raw format  %d\n", static_cast<int>(low.bayer));
    ZVK_ERROR(zvk::kErrorBadArgument, text);
  }
  // Red is raised and blue lowered, but blue not below 1: gains of 2.0 and 1.5 become 2.4 and
  // 1.38, and a blue gain of 1.05 stays at 1.
  const float wb[3] = {low.awb_gain[0] * 1.2f, 1.0f, std::max(low.awb_gain[2] * 0.92f, 1.0f)};
  lsc_resize(lsc, gains, low.bayer, wb);
  apply_lsc_digitalgain(low, gains);
  // One weight per 2 x 2 cell, so the four samples of a cell are mixed alike and its colour does
  // not shift.
  const zvk::Mat m = resizedMask(mask, {ref.i32Width / 2, ref.i32Height / 2});
  const BayerLayout layout(low.bayer);
  const int g1 = layout.position(kBayerGr), g2 = layout.position(kBayerGb),
            bp = layout.position(kBayerB), rp = layout.position(kBayerR);
  const auto rows = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      uint16_t* lr[2] = {
          reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(low.data) + int64_t{2 * y} * low.step),
          reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(low.data) +
                                      int64_t{2 * y + 1} * low.step)};
      const uint16_t* rr[2] = {reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(ref.data) +
                                                                 int64_t{2 * y} * ref.step),
                               reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(ref.data) +
                                                                 int64_t{2 * y + 1} * ref.step)};
      const uint8_t* mv = m.ptr(y);
      for (int x = 0; x < m.cols; ++x) {
        const auto at = [&](int p) -> uint16_t& { return lr[p >> 1][2 * x + (p & 1)]; };
        const int w = mv[x];
        if (w > 8) {
          // Both averages must be taken before the loop, which overwrites the samples they come
          // from.
          const int g = (at(g1) + at(g2)) >> 1;
          const int mean = (g + at(bp) + at(rp)) / 3;
          for (int p = 0; p < 4; ++p) {
            const int s = at(p);
            // The pull towards grey grows with green: at g = 16384 it is half the distance, so a
            // sample of 10000 under a mean of 12000 becomes 11000.
            at(p) = static_cast<uint16_t>(
                s + static_cast<int>(std::floor((mean - s) * static_cast<double>(g) / 32768)));
          }
        }
        for (int p = 0; p < 4; ++p) {
          // Weight 255 favours the recoloured frame and 0 takes the reference. The result lands in
          // `low`; `ref` is only read.
          at(p) = static_cast<uint16_t>((at(p) * w + (255 - w) * rr[p >> 1][2 * x + (p & 1)]) >> 8);
        }
      }
    }
  };
  zvk::parallel_for({0, ref.i32Height / 2}, rows,
                    stripes(ref.i32Width / 2, ref.i32Height / 2, 65536));
}

void LinearFusion_BGR_onlyghostmask255_src255(zvk::Mat& src0, zvk::Mat& src1, zvk::Mat& weight,
                                              zvk::Mat& exclude, zvk::Mat& dst) {
  const auto rows = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uint8_t* a = src0.ptr(y);
      const uint8_t* b = src1.ptr(y);
      const uint8_t* w = weight.ptr(y);
      const uint8_t* e = exclude.ptr(y);
      uint8_t* out = dst.ptr(y);
      for (int x = 0; x < src0.cols; ++x) {
        // A nonzero `exclude` drops the weight to 0. Otherwise, at weight 128, samples of 100 from
        // src0 and 200 from src1 give (25600 + 12700) >> 8 = 149.
        const int m = w[x] && e[x] ? 0 : w[x];
        for (int c = 0; c < 3; ++c) {
          out[3 * x + c] = static_cast<uint8_t>((b[3 * x + c] * m + (255 - m) * a[3 * x + c]) >> 8);
        }
      }
    }
  };
  zvk::parallel_for({0, src0.rows}, rows, -1);
}

}  // namespace zephyl
