// The pipeline's handle: the components that are too slow to create for every capture.
#pragma once

#include <cstdint>

#include "gpuburst/vantri.h"
#include "runners/raw_denoiser.h"
#include "runners/rgb_denoiser.h"

namespace zephyl {

struct DuskweaveHandle {
  // The neural denoisers and their settings, null while they are not created; a run without them
  // skips the denoise itself and every other step runs.
  PureluxHandle* hPureluxHandle = nullptr;
  PureluxParam* pPureluxParam = nullptr;
  PureluxRGBHandle* hPureluxHandle_RGB = nullptr;
  PureluxRGBParam* pPureluxParam_RGB = nullptr;
  int32_t ai_workmode = 0;
  int64_t enable_hvx = 0;
  int64_t use_vantri = 0;  // nonzero once the GPU burst fusion is initialised
  zephyl::zq_vantri_ctx zq_vantri_ctx;
};

}  // namespace zephyl
