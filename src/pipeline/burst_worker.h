// The worker that fuses the brightest exposure's frames into one low-noise BGR image while the main
// thread works on the RAW frames.
#pragma once

#include <vector>

#include "imgcore/mat.h"
#include "imgcore/status.h"
#include "runstate/globals.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct BurstJob {
  DuskweaveHandle* handle = nullptr;
  Frames mfarray;  // base frame first
  int count = 0;   // frames that frame selection kept
  const _tag_QEN_LenshadingTable* lsc = nullptr;
  const DUSKW_Param* param = nullptr;
  zvk::Mat bgr;                  // 14-bit BGR, written
  std::vector<zvk::Mat> planes;  // the fusion's channels before the neural denoise, written
  ProcessCallback callback = nullptr;
  void* userData = nullptr;

  // What the worker reports; read after the join.
  Status result = kOk;
  OvraRect validRect = {};  // the part of `bgr` that the fusion covers
};

// Frames given to the fusion: fewer in brighter scenes, where the later ones add blur, not signal.
int fusionFrameCount(int count, int luxIndex);

// Fuses, splits, denoises and restores the gain held back from the fusion. 0; the fusion's, the
// shared buffer's or the RGB denoiser's code; or the callback's answer.
Status burst_denoise_process(BurstJob& job);

}  // namespace zephyl
