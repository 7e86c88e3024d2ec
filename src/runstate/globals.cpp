/*
 * Publishes one capture's settings and frame facts as globals, then logs them. Gains come from the
 * frames at the two EV extremes, which are found first because the later assignments read through
 * them.
 */
#include "runstate/globals.h"

#include "runstate/log.h"

namespace zephyl {

void set_global_params(DuskweaveHandle* handle, const Frames& frames, DUSKW_Param* param) {
  GlobalCameraMode = param->cameraMode;
  logAt(kLogSteps, "GlobalCameraMode %d", GlobalCameraMode);
  logAt(kLogSteps, "fname %s", param->fname);

  // Of equal extremes, both take the first.
  const auto brightest = std::ranges::max_element(frames, {}, &_tag_RAWImage::ev);
  // For EVs 0, -2, 0, -4 the brightest index is 0 and the darkest 3, counted in the caller's
  // order.
  const auto darkest = std::ranges::min_element(frames, {}, &_tag_RAWImage::ev);
  logAt(kLogSteps, "MaxEVIndex %d,MinEVIndex %d", static_cast<int>(brightest - frames.begin()),
        static_cast<int>(darkest - frames.begin()));

  GlobalLuxIndex = brightest->lux_index;
  GlobalTotalGain = brightest->totalGain;
  GlobalIspGain = brightest->ispGain;
  GlobalLowTotalGain = darkest->totalGain;
  GlobalLowIspGain = darkest->ispGain;
  GlobalRotation = frames.back().angle;
  // The parameter block, handle and dump folder are kept as pointers, not copies, so they must
  // outlive the steps that read them.
  GlobalDwaramVoid = param;
  GlobalhandleVoid = handle;
  GlobalDumpPath = param->dumppath;

  logAt(kLogSteps, "GlobalLuxIndex %d", GlobalLuxIndex);
  logAt(kLogSteps, "GlobalTotalGain %f", GlobalTotalGain);
  logAt(kLogSteps, "GlobalIspGain %f", GlobalIspGain);
  logAt(kLogSteps, "GlobalLowTotalGain %f", GlobalLowTotalGain);
  logAt(kLogSteps, "GlobalLowIspGain %f", GlobalLowIspGain);
  logAt(kLogSteps, "GlobalRotation %d", GlobalRotation);
  logAt(kLogSteps, "GlobalDwaramVoid %p", static_cast<void*>(GlobalDwaramVoid));
  logAt(kLogSteps, "GlobalhandleVoid %p", static_cast<void*>(GlobalhandleVoid));
  logAt(kLogSteps, "GlobalDumpPath %s", printable(GlobalDumpPath));
}

}  // namespace zephyl
