// The pipeline's handle: the components that are too slow to create for every capture.
#pragma once

#include <cstdint>

#include "gpuburst/vantri.h"

namespace zephyl {

struct DuskweaveHandle {
  // The neural denoisers, null while they are not created; a run without them skips their steps.
  void* hPureluxHandle = nullptr;
  void* hPureluxHandle_RGB = nullptr;
  int32_t ai_workmode = 0;
  int64_t enable_hvx = 0;
  int64_t use_vantri = 0;  // nonzero once the GPU burst fusion is initialised
  zephyl::zq_vantri_ctx zq_vantri_ctx;
};

}  // namespace zephyl
