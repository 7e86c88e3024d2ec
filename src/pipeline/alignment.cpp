// Aligning the exposure levels to the reference, and finding what moved, on quarter-size
// thumbnails.
#include <opencv2/imgproc.hpp>

#include "fusion/colour_masks.h"
#include "fusion/deghost.h"
#include "fusion/ghost_weights.h"
#include "imgcore/curves.h"
#include "imgcore/cv_view.h"
#include "imgcore/imgproc.h"
#include "imgcore/ovra_image.h"
#include "imgcore/parallel.h"
#include "pipeline/raw_hdr.h"
#include "raw/histogram_match.h"
#include "raw/previews.h"
#include "raw/ransac.h"
#include "raw/tracker.h"
#include "raw/valid_rect.h"
#include "raw/warp.h"
#include "runstate/globals.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

constexpr int kMaxPoints = 128;
constexpr int kRansacBytes = 4608;
constexpr int32_t kPyramidGhostModes[] = {484, 488, 1493, 12309, 12318};

// The destination must already have the image's size and one 8-bit channel, because cvtColor
// writes through a local header: with another shape it would allocate a new buffer for that header
// and gray would not receive the pixels.
void toGray(const zvk::Mat& bgr, zvk::Mat& gray) {
  cv::Mat out = zvk::cvView(gray);
  cv::cvtColor(zvk::cvView(bgr), out, cv::COLOR_BGR2GRAY);
}

// The three thumbnails of frame i.
void makeThumbnails(RAW_HDR& hdr, int i, zvk::Mat& scaled, zvk::Mat& unscaled, float scale,
                    bool matrix) {
  // One pass over the RAW frame fills both colour thumbnails. The grey for tracking comes from the
  // scaled one, while the plain grey and the channel maximum come from the unscaled one, so they
  // keep the frame's own exposure.
  spit_raw_bgr_down4(hdr.frame_images[i], scaled, unscaled, hdr.thumb_gains, hdr.bayer, scale,
                     hdr.black_level, hdr.depth, matrix);
  toGray(scaled, hdr.thumb_match_grays[i]);
  toGray(unscaled, hdr.thumb_grays[i]);
  zvk::cvtColorBGR2Max(unscaled, hdr.thumb_maxs[i]);
}

OvraImage grayImage(const zvk::Mat& m) {
  return singlePlaneImage(0x701, m.cols, m.rows, m.data, m.step);
}

}  // namespace

// Fills the thumbnails, homographies and offset maps that deghost_hardmask reads, so it has to run
// first. Frames before the reference are tracked against it one by one; a frame that cannot be
// tracked keeps zero offsets, which means no displacement.
void get_warp_martix(RAW_HDR& hdr) {
  const int n = hdr._fnum, r = hdr.ref_id;
  const int tw = hdr.thumb_w, th = hdr.thumb_h;
  hdr.thumb_grays.resize(n);
  hdr.thumb_maxs.resize(n);
  hdr.thumb_match_grays.resize(n);
  std::vector<zvk::Mat> scaled(n), unscaled(n);
  for (int i = 0; i < n; ++i) {
    hdr.thumb_grays[i].create(th, tw, zvk::k8UC1);
    hdr.thumb_maxs[i].create(th, tw, zvk::k8UC1);
    hdr.thumb_match_grays[i].create(th, tw, zvk::k8UC1);
    scaled[i].create(th, tw, zvk::k8UC3);
    unscaled[i].create(th, tw, zvk::k8UC3);
  }
  // The tracking calls get bare pointers into these vectors, so their length and the point limit
  // given to createTracker must stay the same constant.
  std::vector<std::vector<float>> pointX(n, std::vector<float>(kMaxPoints)),
      pointY(n, std::vector<float>(kMaxPoints));
  std::vector<uint8_t> ransac(kRansacBytes);

  // The reference comes before the loop because the tracker takes its features from this grey, and
  // because the other frames have their histograms matched to it.
  makeThumbnails(hdr, r, scaled[r], unscaled[r], 1.0f, false);
  hdr.ref_thumb_bgr = unscaled[r];
  const OvraImage reference = grayImage(hdr.thumb_match_grays[r]);
  const bool landscape = tw >= th;
  const OwnedTracker tracker(createTracker(nullptr, &reference, landscape ? 5 : 4,
                                           landscape ? 4 : 5, 5, kMaxPoints, n, pointX[r].data(),
                                           pointY[r].data()));
  logAt(kLogSteps, "ref img valid point %d ", tracker ? tracker->featureCount : 0);
  hdr.offsetX.resize(n);
  hdr.offsetY.resize(n);
  for (int i = 0; i < r; ++i) {
    hdr.offsetX[i].create(th, tw, zvk::k32FC1);
    hdr.offsetY[i].create(th, tw, zvk::k32FC1);
    hdr.offsetX[i].setTo(0);
    hdr.offsetY[i].setTo(0);
    // Brings the frame to the reference's brightness: at EV -2 against a reference at 0 the factor
    // is 2 to the power 2, so 4.
    const float scale = std::exp2(hdr.ev_list[r] - hdr.ev_list[i]);
    logAt(kLogSteps, "img id %d scale_gain=%f,black[0]=%d,depth=%d, bayer=%d", i, scale,
          hdr.black_level, hdr.depth, hdr.bayer);
    const bool matrix = i == 0 && hdr.tuning.low_awb_switch && hdr.notState3 == 1;
    makeThumbnails(hdr, i, scaled[i], unscaled[i], scale, matrix);
    // The exposure factor alone leaves tonal differences, so the histogram is matched as well
    // before the tracker compares the two greys.
    matchHistogram(hdr.thumb_match_grays[i], hdr.thumb_match_grays[r]);
    // Without a tracker the loop still goes on, since the thumbnails of the remaining frames are
    // needed later. The offsets stay zero and this frame's homo_matrix entry is not written.
    if (!tracker) continue;

    const OvraImage frame = grayImage(hdr.thumb_match_grays[i]);
    const int count = trackFrame(tracker.get(), &frame, pointX[i].data(), pointY[i].data(), i, 0);
    const int valid = getTrackedPoints(tracker.get(), i, pointX[r].data(), pointY[r].data(),
                                       pointX[i].data(), pointY[i].data());
    logAt(kLogSteps, "cur img %d valid point %d count %d", i, valid, count);
    // Two pairs or fewer are not handed to the fit; the frame keeps the zero offsets set above.
    if (valid <= 2) continue;
    double A[4] = {1, 0, 0, 1}, t[2] = {0, 0}, p[2] = {0, 0};
    const int rc = RansacPerspective(ransac.data(), tw, th, pointX[r].data(), pointY[r].data(),
                                     pointX[i].data(), pointY[i].data(), valid, A, t, p);
    logAt(kLogSteps, "frame %d RansacPerspective return %d", i, rc);
    // A failed fit may have left partial values behind, so the identity is put back. The frame
    // then still passes through the two calls below, which keeps its homography and its offset
    // maps in agreement.
    if (rc != 0) {
      logAt(kLogFailures, "frame %d RansacPerspective failed and return %d", i, rc);
      A[0] = A[3] = 1;
      A[1] = A[2] = t[0] = t[1] = p[0] = p[1] = 0;
    }
    CopyHomoMatrix(hdr.homo_matrix[i], A, t, p);
    get_homo_offset(hdr.homo_matrix[i], hdr.offsetX[i], hdr.offsetY[i]);
  }
  for (int i = 0; i < n; ++i) {
    const double* h = hdr.homo_matrix[i].data();
    logAt(kLogSteps, "homo_matrix[%d]#{%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f}", i, h[0],
          h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]);
  }
  if (hdr.notState3 == 1 && hdr.tuning.low_awb_switch) {
    calc_blue_weight(unscaled[0], hdr.thumb_grays[0], hdr.blue_weight);
  }
  if (hdr.tuning.red_mask_strength >= 1 && hdr.notState3 == 1) {
    // A red mask that cannot be computed does not stop the pipeline: it is released, and
    // deghost_hardmask takes an empty mask as none.
    if (calc_red_mask(unscaled[0], hdr.red_mask, hdr.tuning.red_mask_strength) != kOk) {
      hdr.red_mask.release();
    }
  }
}

// Warps the thumbnails of the frames before the reference onto it, then marks what still differs.
// The plain greys, the maxima and the red mask are overwritten by their warped versions, so a
// second call on the same data would warp them twice.
Status deghost_hardmask(RAW_HDR& hdr, zvk::Mat& /*lscQuarter*/) {
  const int n = hdr._fnum, r = hdr.ref_id;
  const int tw = hdr.thumb_w, th = hdr.thumb_h;
  std::vector<zvk::Mat> matched(n);
  zvk::Mat scratch, mapX, mapY;
  // Reads mapX and mapY by reference, so it applies the maps of the frame the loop is at. The
  // result goes through a separate image because warping reads source pixels that an in-place
  // write could already have replaced.
  const auto warpInPlace = [&](zvk::Mat& image) {
    zvk::Mat out(image.size(), image.type());
    zvk::warpBilinear(image, out, mapX, mapY);
    out.copyTo(image);
  };
  for (int i = 0; i < n; ++i) {
    // The reference and the frames after it are used as they are, without a warp.
    if (i >= r) {
      matched[i] = hdr.thumb_match_grays[i];
      continue;
    }
    mapX.create(th, tw, zvk::k32FC1);
    mapY.create(th, tw, zvk::k32FC1);
    convert2Maps(hdr.offsetX[i], hdr.offsetY[i], mapX, mapY);
    // Called before the grey is overwritten by its warped version two lines down.
    get_warp_croprect(hdr.thumb_grays[i], scratch, hdr.homo_matrix[i], hdr.crop_rects[i]);
    warpInPlace(hdr.thumb_grays[i]);
    warpInPlace(hdr.thumb_maxs[i]);
    matched[i].create(th, tw, zvk::k8UC1);
    zvk::warpBilinear(hdr.thumb_match_grays[i], matched[i], mapX, mapY);
    // The red mask was computed from frame 0, so it has to follow that frame's warp to line up
    // with the ghost mask.
    if (i == 0 && !hdr.red_mask.empty()) warpInPlace(hdr.red_mask);
  }
  hdr.ghost_mask.create(th, tw, zvk::k8UC1);
  hdr.hl_ghost.create(th, tw, zvk::k8UC1);
  hdr.ghost_mask.setTo(0);
  hdr.hl_ghost.setTo(0);

  Status code = kOk;
  if (isModeIn(GlobalCameraMode, kPyramidGhostModes)) {
    code = calc_ghost_area_pyramid(hdr.thumb_grays, matched, hdr.ev_list, hdr.crop_rects,
                                   hdr.ghost_mask, hdr.hl_ghost, r, nullptr, hdr.ref_total_gain);
  } else {
    code = calc_ghost_area(matched, hdr.ev_list, hdr.crop_rects, hdr.ghost_mask, hdr.hl_ghost, r,
                           hdr.ref_total_gain);
  }
  if (code != kOk) return code;
  if (hdr.notState3 == 0) {
    // The weights of the RAW blend replace the matched greys.
    ZEPHYL_TRY(calc_ghost_weight(hdr.thumb_grays, hdr.thumb_maxs, hdr.thumb_match_grays,
                                 hdr.frame_images, hdr.bayer, hdr.depth, hdr.ghost_mask,
                                 hdr.hl_ghost, n, r));
  }
  // On a tripod no motion is reported. The masks are cleared after the weights above were
  // computed, so those weights still reflect the detected ghosts, while the red mask below loses
  // nothing.
  if (hdr.camera_state == QEN_ZEPHYL_CAMERA_STATE_TRIPOD) {
    hdr.ghost_mask.setTo(0);
    hdr.hl_ghost.setTo(0);
  }
  if (!hdr.red_mask.empty()) {
    for (int y = 0; y < th; ++y) {
      const uint8_t* ghost = hdr.ghost_mask.ptr(y);
      uint8_t* red = hdr.red_mask.ptr(y);
      for (int x = 0; x < tw; ++x) {
        // Red is dropped where something moved, before the blur. The 3x3 mean then softens the
        // edges: a lone 255 becomes about 28, and a zeroed pixel among eight of 255 rises to about
        // 227.
        if (ghost[x]) red[x] = 0;
      }
    }
    cv::Mat red = zvk::cvView(hdr.red_mask);
    cv::boxFilter(red, red, CV_8U, {3, 3}, {-1, -1}, true, cv::BORDER_REFLECT_101);
  }
  return kOk;
}

// Blends three exposures per pixel: each grey level is looked up in its own table and the three
// results are normalised to 255. The weight images must already be allocated at the thumbnails'
// size, since they are only written through row pointers.
void calc_weight_samllmask(std::vector<zvk::Mat>& thumb_grays, std::vector<zvk::Mat>& weights,
                           int /*unused*/) {
  ZVK_ASSERT(thumb_grays.size() >= 3);
  float t0[256], t1[256], t2[256];
  calc_gauss_weight_table(t0, 138, 0, 28.0f);
  calc_gauss_weight_table(t1, 128, 1, 28.0f);
  calc_gauss_weight_table(t2, 118, 2, 28.0f);
  const zvk::Mat& g0 = thumb_grays[0];
  const int cols = g0.cols;
  const auto body = [&](const zvk::Range& range) {
    for (int j = range.start; j < range.end; ++j) {
      // The range runs over pixels rather than rows, so row and column are recovered from the flat
      // index; this needs all three thumbnails to share the first one's size.
      const int y = j / cols, x = j % cols;
      const float a = t0[thumb_grays[0].ptr(y)[x]], b = t1[thumb_grays[1].ptr(y)[x]],
                  c = t2[thumb_grays[2].ptr(y)[x]];
      const float s = a + b + c;
      uint8_t* w[3] = {weights[0].ptr(y) + x, weights[1].ptr(y) + x, weights[2].ptr(y) + x};
      // Shares are truncated: 0.5, 0.25 and 0.25 give 127, 63 and 63, a sum of 253. When all three
      // weights nearly vanish the division is avoided and the third frame takes the whole pixel.
      if (static_cast<double>(s) > 0.0001) {
        *w[0] = static_cast<uint8_t>(a / s * 255);
        *w[1] = static_cast<uint8_t>(b / s * 255);
        *w[2] = static_cast<uint8_t>(c / s * 255);
      } else {
        *w[0] = 0;
        *w[1] = 0;
        *w[2] = 255;
      }
    }
  };
  const int total = g0.rows * cols;
  zvk::parallel_for({0, total}, body, total / 65536);
}

}  // namespace zephyl
