// The worker that fuses the brightest exposure's frames into one low-noise BGR image while the main
// thread works on the RAW frames.
#pragma once

#include <vector>

#include "imgcore/mat.h"
#include "imgcore/status.h"
#include "platform/fastrpc.h"
#include "runstate/globals.h"
#include "runstate/stop_watch.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct BurstJob {
  DuskweaveHandle* handle = nullptr;
  Frames mfarray;  // base frame first
  int count = 0;   // frames that frame selection kept
  const _tag_QEN_LenshadingTable* lsc = nullptr;
  const DUSKW_Param* param = nullptr;
  zvk::Mat bgr;                  // 14-bit BGR, made by the worker: a view of `fused`
  std::vector<zvk::Mat> planes;  // the fusion's channels before the neural denoise, written
  ProcessCallback callback = nullptr;
  void* userData = nullptr;

  // What the worker reports; read after the join.
  SharedBuffer fused;  // the fusion's output, which the later steps take in place
  Status result = kOk;
  OvraRect validRect = {};  // the part of `bgr` that the fusion covers
};

// Frames given to the fusion: fewer in brighter scenes, where the later ones add blur, not signal.
int fusionFrameCount(int count, int luxIndex);

// The ISP gain that the fusion applies, and the rest, held back and applied after the denoise.
struct FusionGain {
  float isp = 1;
  float extra = 1;
  bool heldBack = false;
};

// From the base frame's gains; high-gain camera modes hold back more.
FusionGain fusionGainOf(const _tag_RAWImage& base);

// The base frame's sensor gain as the fusion is told it: less in some modes' darker scenes.
float fusionSensorGain(const _tag_RAWImage& base);

// Clips the fusion in job.bgr to 14 bits and keeps each channel in job.planes for the noise
// back-fill, in the form the RGB denoiser's model asks for; `extraGain` is the held-back gain.
void splitChannels(BurstJob& job, int32_t rgbModel, float extraGain);

// The denoised image back in plain 14-bit form: the offset models' offset removed, then the
// held-back gain restored.
void finishDenoisedImage(zvk::Mat& bgr, int32_t rgbModel, const FusionGain& gain, StopWatch& watch);

// Fuses, splits, denoises and restores the gain held back from the fusion. 0; the fusion's, the
// shared buffer's or the RGB denoiser's code; or the callback's answer.
Status burst_denoise_process(BurstJob& job);

}  // namespace zephyl
