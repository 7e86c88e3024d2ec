// DUSKW_Param, the pipeline's parameter block. The exports fill it, once for the instance and again
// for every capture; the pipeline answers in outRect and ref_idx.
#pragma once

#include <cstdint>

#include "runstate/frame.h"
#include "runstate/tuning.h"

namespace zephyl {

struct DUSKW_Param {
  int32_t loglevel = 0;        // see runstate/log.h
  int32_t ai_work_mode = 0;    // from 1, Duskweave_Init creates the neural denoisers
  int32_t ai_model_index = 0;  // of the RAW denoiser; negative: chosen by camera mode
  int64_t enable_hvx = 0;
  int32_t use_hta = 0;     // where the RAW denoiser runs: 0 GPU, 1 both, 2 DSP
  int64_t use_vantri = 0;  // the GPU burst fusion
  int32_t use_mfnr = 0;
  int64_t enable_bpc = 0;  // bad-pixel correction
  int64_t enable_inputgic = 0;
  int64_t enable_skygic = 0;
  int64_t enable_skyseg = 0;
  int64_t enable_skylum = 0;
  int32_t camerastate = 0;
  int32_t cameraMode = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t platformType = 0;
  const char* dumppath = nullptr;  // the folder of debug dumps
  VqEffectParam myVqParam;
  int32_t scene_mode = 0;
  faceInfo vqFaceInfo;  // its arrays live only as long as the capture
  _tag_QEN_LenshadingTable lsc_table;
  int32_t ai_model_index_rgb[4] = {};
  int32_t use_hta_rgb = 0;  // as use_hta, for the RGB denoiser
  char fname[1024] = {};    // what the names of debug dumps begin with
  int32_t input_mode = 0;
  float ev_offset = 0;    // stops
  OvraRect outRect = {};  // the part of the picture that every frame covers
  int32_t ref_idx = 0;    // the base frame in the caller's order; on entry negative for "choose"
};

}  // namespace zephyl
