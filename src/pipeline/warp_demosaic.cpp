/*
 * Aligns the darker exposures to the reference and prepares them for fusion, in two steps that
 * hand their results on through RAW_HDR. The first step takes the levels below the one the RAW
 * denoiser works on; the second must wait for that denoiser, because it warps its frame. The plain
 * pair demosaics each level to Y/U/V planes and ends with the ghost maps. The _se pair stays in
 * the RAW domain, scales the levels to 15 bits at one exposure and blends them upwards into the
 * highest one.
 */
#include "pipeline/warp_demosaic.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "fusion/yuv16.h"
#include "imgcore/curves.h"
#include "imgcore/cv_view.h"
#include "imgcore/parallel.h"
#include "pipeline/masks.h"
#include "pipeline/scaling.h"
#include "pipeline/single_frame.h"
#include "raw/denoise.h"
#include "raw/warp.h"
#include "runstate/globals.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

// One entry for each 14-bit value; it has to match the bit count given to calc_gamma_table.
constexpr int kGammaEntries = 1 << 14;
constexpr int kBlendBits = 15;
constexpr int32_t kStrongWaveletMode = 8201;
constexpr int32_t kNoPortraitGhostRefineModes[] = {479,  484,  488,   492,   508,   511,
                                                   1493, 8201, 12309, 12314, 12318, 12329};

// Intersects the output rectangle with every thumbnail crop scaled to full size, less a margin of
// 8 columns and 2 rows a side. At a scale of 4, a crop from 10 to 500 across gives 48 to 1992. It
// can only shrink the rectangle, so a second call with the same crops changes nothing.
void narrowToCoveredArea(const RAW_HDR& hdr, OvraRect& out) {
  const int s = hdr.thumb_scale;
  for (const OvraRect& c : hdr.crop_rects) {
    out.left = std::max(out.left, c.left * s + 8);
    out.top = std::max(out.top, c.top * s + 2);
    out.right = std::min(out.right, c.right * s - 8);
    out.bottom = std::min(out.bottom, c.bottom * s - 2);
  }
  logAt(kLogSteps, "output crop_rect={%d,%d,%d,%d}", out.left, out.top, out.right, out.bottom);
}

// frame_images refilled with views of the working frames below `end`, and room for the rest.
void wrapFrames(RAW_HDR& hdr, const Frames& frames, const Frames& mfarray, int end) {
  const size_t room = std::min(mfarray.size() + hdr._fnum - 1, frames.size());
  // Drops the earlier views first, so entries from `end` upwards are empty until someone fills
  // them. The views share the working frames' pixels: what is warped or denoised through
  // frame_images is what a later demosaic reads from `frames`.
  hdr.frame_images.assign(room, zvk::Mat());
  for (int i = 0; i < end; ++i) hdr.frame_images[i] = frames[i].mat();
}

// The warp goes to the scratch image and is copied back, so the result ends up in the working
// frame and the scratch is free for the next level.
void warpFrame(RAW_HDR& hdr, int i, zvk::Mat& scratch) {
  warp_rawimage_by_offsets(hdr.frame_images[i], scratch, hdr.offsetX[i], hdr.offsetY[i]);
  scratch.copyTo(hdr.frame_images[i]);
}

// The usual strength is 1 + g / 10, held between 0.5 and 4: a gain of 10 gives 2, and 30 reaches
// the cap. The special mode uses g + 1 instead, so 2 gives 3 and the cap comes at 3, while gains
// below 1.5 get a flat 1.5.
float waveletStrength(float g, bool modeRule) {
  if (modeRule && GlobalCameraMode == kStrongWaveletMode) {
    return g < 1.5f ? 1.5f : std::min(std::max((g * 15 + 15) / 15, 0.5f), 4.0f);
  }
  return std::min(std::max((g * 1.5f + 15) / 15, 0.5f), 4.0f);
}

// Wavelet shrinkage for the darker captures, the gentle neighbour filter for bright ones; in place.
void denoiseFrame(RAW_HDR& hdr, int i, bool modeRule) {
  const float g = hdr.low_total_gain;
  zvk::Mat& frame = hdr.frame_images[i];
  if (g >= 1.0f) {
    zvk::Mat mask(hdr.thumb_h, hdr.thumb_w, zvk::k8UC1);
    // A uniform mask, so no region of the frame is singled out.
    mask.setTo(255);
    wavelet_denoise_dcraw(frame, mask, hdr.depth, hdr.bayer, waveletStrength(g, modeRule));
  } else {
    zvk::Mat scratch(frame.size(), frame.type());
    fastRawDenoise(frame, scratch, (g * 10 + 8) / 1000, hdr.depth, hdr.bayer);
  }
}

std::vector<uint16_t> gammaTable(float gamma) {
  std::vector<uint16_t> table(kGammaEntries);
  calc_gamma_table(table.data(), 14, gamma);
  return table;
}

// Frame i's demosaic into hdr.bgr16 and its Y/U/V planes; its RAW buffer ends holding its max-luma
// plane.
void demosaicToYuv(RAW_HDR& hdr, const Frames& frames, int i, const uint16_t* table,
                   StopWatch& watch) {
  hdr.bgr16.create(hdr.height, hdr.width, zvk::k16SC3);
  // The demosaic has to come before bgr16toyuv16, which overwrites the same RAW buffer; afterwards
  // this frame's mosaic is gone. bgr16 is shared by the levels and keeps only the last one.
  runStep(watch, "BayerRaw_demosaic",
          [&] { BayerRaw_demosaic(frames[i], describeBgr(frames[i], hdr.bgr16)); });
  hdr.yuv_y[i] = zvk::Mat(hdr.height, hdr.width, zvk::k16SC1);
  hdr.yuv_u[i].create(hdr.height / 2, hdr.width / 2, zvk::k16SC1);
  hdr.yuv_v[i].create(hdr.height / 2, hdr.width / 2, zvk::k16SC1);
  bgr16toyuv16(hdr.bgr16, hdr.frame_images[i], hdr.yuv_y[i], hdr.yuv_u[i], hdr.yuv_v[i], table);
  watch.lap("bgr16toyuv16");
}

// In place to 15 bits at frame 0's exposure.
void scaleTo15Bits(RAW_HDR& hdr, int i) {
  // With 14-bit samples frame 0 is doubled, and a frame whose EV is 1 higher gets a factor of 2^(1
  // - 1) = 1, so both end on the same scale.
  const float factor =
      std::exp2(static_cast<float>(kBlendBits - hdr.depth) - hdr.ev_list[i] + hdr.ev_list[0]);
  logAt(kLogSteps, "scaleRaw %d raw_scale %f begin", i, factor);
  scaleRaw(hdr.frame_images[i], hdr.frame_images[i], kBlendBits, factor);
  logAt(kLogSteps, "scaleRaw %d raw_scale %f end", i, factor);
}

// The destination must already have its final size and type. `out` is only a header over its
// pixels, and OpenCV would give a mismatched header a new buffer, leaving `dst` unwritten.
void boxFilter(const zvk::Mat& src, zvk::Mat& dst, int size) {
  cv::Mat out = zvk::cvView(dst);
  cv::boxFilter(zvk::cvView(src), out, -1, {size, size}, {-1, -1}, true, cv::BORDER_REFLECT_101);
}

// The destination's own size sets the scale, so it must be allocated beforehand.
void resizeTo(const zvk::Mat& src, zvk::Mat& dst) {
  cv::Mat out = zvk::cvView(dst);
  cv::resize(zvk::cvView(src), out, out.size(), 0, 0, cv::INTER_LINEAR);
}

void makeGhostMaps(RAW_HDR& hdr, StopWatch& watch) {
  hdr.ghost_map.create(hdr.height, hdr.width, zvk::k8UC1);
  hdr.ghost_map_only.create(hdr.height, hdr.width, zvk::k8UC1);
  zvk::Mat t(hdr.hl_ghost.size(), zvk::k8UC1);
  boxFilter(hdr.hl_ghost, t, 9);
  watch.lap("boxFilter");
  resizeTo(t, hdr.ghost_map);
  watch.lap("resize");
  // The smoothed highlight ghosts are already in ghost_map, so `t` can be reused. It now keeps a
  // ghost value only where the highlight mask is zero: 255 stays 255 there and becomes 0
  // elsewhere.
  for (int y = 0; y < t.rows; ++y) {
    const uint8_t* ghost = hdr.ghost_mask.ptr(y);
    const uint8_t* hl = hdr.hl_ghost.ptr(y);
    uint8_t* out = t.ptr(y);
    for (int x = 0; x < t.cols; ++x) out[x] = ghost[x] && !hl[x] ? ghost[x] : 0;
  }
  boxFilter(t, t, 5);
  resizeTo(t, hdr.ghost_map_only);
  watch.lap("get ghost map");
}

}  // namespace

void raw_warp_denoise_demosaic(RAW_HDR& hdr, Frames& frames, Frames& mfarray, OvraRect& outRect,
                               zvk::Mat& scratch) {
  StopWatch watch("raw_warp_denoise_demosaic");
  const int n = hdr._fnum;
  ZVK_ASSERT_AS(n >= 2, "fusion_num >= 2");
  narrowToCoveredArea(hdr, outRect);
  hdr.hdr_num = n + 1;
  hdr.yuv_y_stack.resize(n + 1);
  hdr.yuv_u.resize(n + 1);
  hdr.yuv_v.resize(n + 1);
  hdr.yuv_y.resize(n - 1);
  // Views cover levels 0 to n - 2, but the loops below stop at n - 3. With four levels, 0 and 1
  // are handled here, 2 is left for raw_warp_demosaic_preprocess, and 3 is the reference.
  wrapFrames(hdr, frames, mfarray, n - 1);
  for (int i = 0; i + 2 < n; ++i) warpFrame(hdr, i, scratch);
  watch.lap("raw_warp");
  if (hdr.aiMode == 1 && n >= 3) {
    for (int i = 0; i + 2 < n; ++i) denoiseFrame(hdr, i, true);
    watch.lap("wavelet_denoise_dcraw");
  }
  // Set before the early return, because the second step builds its table from it even when there
  // are only two levels.
  hdr.gamma = 2.3f;
  if (n < 3) return;
  const std::vector<uint16_t> table = gammaTable(hdr.gamma);
  for (int i = 0; i + 2 < n; ++i) demosaicToYuv(hdr, frames, i, table.data(), watch);
  // Only the Y/U/V planes are kept. The full-size BGR scratch would otherwise stay resident through
  // the wait for the RAW denoiser, beside the burst fusion, until the next level is demosaiced.
  hdr.bgr16.release();
}

void raw_warp_demosaic_preprocess(RAW_HDR& hdr, Frames& frames, zvk::Mat& scratch) {
  StopWatch watch("raw_warp_demosaic_preprocess");
  const int k = hdr._fnum - 2;
  hdr.frame_images[k] = frames[k].mat();
  warpFrame(hdr, k, scratch);
  watch.lap("raw_warp");
  const std::vector<uint16_t> table = gammaTable(hdr.gamma);
  demosaicToYuv(hdr, frames, k, table.data(), watch);
  // Runs after the planes are made, so they keep the level's own exposure and only the BGR image
  // is brightened to the reference's. An EV difference of 2 multiplies by 4: at 14 bits 3000
  // becomes 12000, and 5000 is clipped to 16383.
  scale_bgr(hdr.bgr16, hdr.bgr16, hdr.depth,
            std::exp2(hdr.ev_list[hdr.ref_id] - hdr.ev_list[hdr.ref_id - 1]));
  watch.lap("scale_bgr");
  if (!isModeIn(GlobalCameraMode, kNoPortraitGhostRefineModes)) {
    // Changes hl_ghost itself, so it must precede makeGhostMaps, which derives both maps from that
    // mask.
    RefineHLGhostInPortraitCase(hdr.portrait_mask, hdr.hl_ghost);
  }
  makeGhostMaps(hdr, watch);
}

void raw_warp_denoise_demosaic_se(RAW_HDR& hdr, Frames& frames, Frames& mfarray, OvraRect& outRect,
                                  zvk::Mat& scratch) {
  StopWatch watch("raw_warp_denoise_demosaic_se");
  const int n = hdr._fnum;
  ZVK_ASSERT_AS(n >= 2, "fusion_num >= 2");
  narrowToCoveredArea(hdr, outRect);
  hdr.hdr_num = n + 1;
  wrapFrames(hdr, frames, mfarray, n >= 3 ? n - 2 : 0);
  // With two levels the only darker frame belongs to the RAW denoiser, so it is left unwrapped and
  // untouched here.
  if (n < 3) return;
  for (int i = 0; i + 2 < n; ++i) warpFrame(hdr, i, scratch);
  watch.lap("raw_warp");
  if (hdr.aiMode == 1) {
    for (int i = 0; i + 2 < n; ++i) denoiseFrame(hdr, i, false);
    watch.lap("wavelet_denoise_dcraw");
  }
  for (int i = 0; i + 2 < n; ++i) scaleTo15Bits(hdr, i);
}

void raw_warp_demosaic_preprocess_se(RAW_HDR& hdr, Frames& frames, Frames& mfarray,
                                     OvraRect& outRect, zvk::Mat& scratch) {
  StopWatch watch("raw_warp_demosaic_preprocess_se");
  const int n = hdr._fnum;
  ZVK_ASSERT_AS(n >= 2, "fusion_num >= 2");
  narrowToCoveredArea(hdr, outRect);
  hdr.hdr_num = n + 1;
  wrapFrames(hdr, frames, mfarray, n - 1);
  // With two levels the first step left frame 0 alone: it is aligned and scaled here, now that the
  // RAW denoiser is done with it, so that the blend mixes frames of one scale and place.
  const int first = n >= 3 ? 1 : 0;
  for (int i = first; i <= n - 2; ++i) warpFrame(hdr, i, scratch);
  watch.lap("raw_warp");
  for (int i = first; i <= n - 2; ++i) scaleTo15Bits(hdr, i);

  zvk::Mat w(hdr.height, hdr.width, zvk::k8UC1);
  // The order matters: each level is mixed with the one below after that one has taken its own
  // share, so frame n - 2 ends up holding the whole blend. With two levels the loop does not run.
  for (int i = 1; i <= n - 2; ++i) {
    logAt(kLogSteps, "resize begin %d", i);
    resizeTo(hdr.thumb_match_grays[i], w);
    logAt(kLogSteps, "resize end %d", i);
    logAt(kLogSteps, "LinearFusionRaw begin %d", i);
    const zvk::Mat& cur = hdr.frame_images[i];
    const zvk::Mat& prev = hdr.frame_images[i - 1];
    zvk::forEachRow(cur.size(), [&](int y) {
      uint16_t* c = cur.ptr<uint16_t>(y);
      const uint16_t* p = prev.ptr<uint16_t>(y);
      const uint8_t* weight = w.ptr(y);
      for (int x = 0; x < cur.cols; ++x) {
        const uint32_t m = weight[x];
        // The weight runs from 0, all previous level, to 128, all current level. With 96, a
        // current 1000 and a previous 2000 give (96000 + 64000) >> 7 = 1250. A weight above 128
        // would make 128 - m wrap around.
        c[x] = static_cast<uint16_t>((m * c[x] + (128 - m) * p[x]) >> 7);
      }
    });
    logAt(kLogSteps, "LinearFusionRaw end %d", i);
  }
}

}  // namespace zephyl
