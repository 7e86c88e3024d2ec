/*
 * Runs the fusion as four timed steps that hand planes on. Weight masks come first, then they
 * blend the luma and both chroma planes, the blended planes go through a correction against the
 * source frames, and the result becomes BGR. The order is fixed because each step reads planes
 * that an earlier one has written.
 */
#include "fusion/hdr_fusion.h"

#include "fusion/fusion_fixup.h"
#include "fusion/laplacian_blend.h"
#include "fusion/weight_masks.h"
#include "fusion/yuv16.h"
#include "runstate/stop_watch.h"

namespace zephyl {

using zvk::Mat;

int RawHDRFusion_bgr(const std::vector<Mat>& weightSources, const std::vector<Mat>& y,
                     const std::vector<Mat>& u, const std::vector<Mat>& v,
                     const Mat& highlightGhosts, const Mat& otherGhosts, const Mat& portraitMask,
                     const Mat& /*faceMask*/, const Mat& skyMask, const Mat& /*redMask*/,
                     const Mat& fusedLuma, const Mat& bgr, int /*pattern*/,
                     const void* /*thumbGains*/, const uint16_t* degammaTable,
                     const effect_param& effect, const std::vector<float>& /*evs*/,
                     float /*totalGain*/) {
  constexpr int kBits = 14;
  StopWatch watch("RawHDRFusion_bgr -||||");

  const int frames = static_cast<int>(y.size());
  ZVK_ASSERT(weightSources.size() >= y.size());
  // These are headers onto the caller's own planes, so the masks replace the sources in place.
  const std::vector<Mat> masks(weightSources.begin(), weightSources.begin() + frames);
  runStep(watch, "calc_weight_mask", [&] {
    if (portraitMask.empty()) {
      calc_weight_mask(weightSources, masks, highlightGhosts, otherGhosts, kBits, frames);
    } else {
      calc_weight_mask_face_keepportrait(weightSources, portraitMask, masks, highlightGhosts,
                                         otherGhosts, kBits, frames);
    }
  });

  // A separate header, because the blend calls create on it: a matching plane keeps the caller's
  // buffer, while another size or type gives this header a new one.
  Mat fusedY = fusedLuma;
  const Mat fusedU(masks[0].rows / 2, masks[0].cols / 2, zvk::k16SC1);
  const Mat fusedV(fusedU.size(), zvk::k16SC1);
  runStep(watch, "Laplacianblending", [&] {
    Laplacianblending(y, masks, fusedY, portraitMask, skyMask, u, v, fusedU, fusedV, kBits,
                      /*clamp=*/true, /*levelReduction=*/0, effect);
  });
  runStep(watch, "ResultYFix",
          [&] { ResultYFix_UV(fusedY, y, kBits, highlightGhosts, fusedU, fusedV, u[0], v[0]); });
  runStep(watch, "yuv16tobgr",
          [&] { yuv16tobgr(fusedY, fusedU, fusedV, bgr, degammaTable, kBits); });
  return 0;
}

}  // namespace zephyl
