// Creating and releasing the pipeline's handle.
#include <algorithm>
#include <iterator>
#include <utility>

#include "imgcore/numeric.h"
#include "pipeline/duskweave.h"
#include "pipeline/handle.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

void logParameters(void* hMemMgr, void* handle, const DUSKW_Param& p) {
  // Brings flags of any integer width to int, the type that %d expects in a variadic call.
  const auto flag = [](int64_t value) { return static_cast<int>(value); };
  logAt(kLogCalls,
        "loglevel=%d,workBuffer=%p,handle=%p,width=%d,height=%d,platform=%d,cameramode=%d,"
        "camerastate=%d,enable_hvx=%d,scene_mode=%d",
        p.loglevel, hMemMgr, handle, p.width, p.height, p.platformType, p.cameraMode, p.camerastate,
        flag(p.enable_hvx), p.scene_mode);
  for (int i = 0; i < 4; ++i) {
    logAt(kLogCalls, "ai_model_index_rgb[%d]=%d", i, p.ai_model_index_rgb[i]);
  }
  logAt(kLogCalls, "ai_workmode=%d,ai_model_index=%d,use_vantri=%d,use_mfnr=%d", p.ai_work_mode,
        p.ai_model_index, flag(p.use_vantri), p.use_mfnr);
  logAt(kLogCalls,
        "enable_bpc=%d,enable_inputgic=%d,enable_skygic=%d,enable_skyseg=%d,enable_skylum=%d",
        flag(p.enable_bpc), flag(p.enable_inputgic), flag(p.enable_skygic), flag(p.enable_skyseg),
        flag(p.enable_skylum));
}

// Stops at the first limit broken, logs its text and returns kBadArgument. Duskweave_Init calls it
// before allocating, so a refusal here leaves nothing to release.
Status checkLimits(const DUSKW_Param& p) {
  const auto require = [](bool condition, const char* text) {
    if (condition) return kOk;
    ZEPHYL_LOG_BAD_ARGUMENT("%s", text);
    return kBadArgument;
  };
  ZEPHYL_TRY(require(p.width >= 4 && p.height >= 4, "width >= 4 && height >= 4"));
  ZEPHYL_TRY(
      require(p.ai_work_mode >= 0 && p.ai_work_mode <= 2, "ai_workmode >= 0 && ai_workmode <= 2"));
  return require(p.loglevel >= 0 && p.loglevel <= 4, "loglevel >= 0 && loglevel <= 4");
}

Status initialiseBurstFusion(DuskweaveHandle& handle, const DUSKW_Param& param, StopWatch& watch) {
  constexpr int kTile = 128;
  constexpr int64_t kTileBytes = 0x88000;
  const ComponentVersion version = zq_vantri_version();
  logAt(kLogCalls, "vantri_version : %s date : %s", version.version, version.date);
  // Whole tiles, rounded up on both axes. A 4000 x 3000 frame takes 32 x 24 = 768 tiles of 557056
  // bytes, which is 408 MB. The first factor is 64-bit so that the product isn't computed in int.
  const int64_t poolSize = int64_t{(param.width + kTile - 1) / kTile} *
                           ((param.height + kTile - 1) / kTile) * kTileBytes;
  logAt(kLogCalls, "zq_vantri_initialize pool_ptr:%p,pool_fd:%d,pool_size:%d MB", nullptr, 0,
        static_cast<int>(poolSize / 1048576));
  const Status code = runStep(watch, "zq_vantri_initialize", [&] {
    // From 3856 tiles on, the size no longer fits in an int; the cast then holds it at the largest
    // value instead of letting it wrap.
    return zq_vantri_initialize(&handle.zq_vantri_ctx, param.width, param.height, 0, nullptr, 0,
                                saturateCast<int>(poolSize));
  });
  if (code != kOk) {
    logAt(kLogCalls, "zq_vantri_initialize failed and error code =%d", code);
    return code;
  }
  // Set only after success, because Duskweave_Uninit releases the context on the strength of this
  // flag. A failed start must not set it.
  handle.use_vantri = param.use_vantri;
  return kOk;
}

// The RAW denoiser's model for camera modes whose parameters name none.
int32_t rawModelOf(int32_t cameraMode) {
  constexpr int32_t kModel19Modes[] = {335, 338, 341, 342, 344, 1391, 1424};
  constexpr int32_t kModel27Modes[] = {332, 347};
  if (std::ranges::find(kModel19Modes, cameraMode) != std::end(kModel19Modes)) return 19;
  if (std::ranges::find(kModel27Modes, cameraMode) != std::end(kModel27Modes)) return 27;
  // Mode 348 has a model of its own, and a mode in neither list gets 12.
  return cameraMode == 348 ? 5 : 12;
}

// The RGB denoiser first, then the RAW one. A failure leaves what was made in the handle, which
// Duskweave_Uninit releases.
Status initialiseDenoisers(DuskweaveHandle& handle, const DUSKW_Param& param, StopWatch& watch) {
  // The handle owns the block from the start, so an early return below doesn't leak it:
  // releaseDenoisers deletes it.
  PureluxRGBParam& rgb = *(handle.pPureluxParam_RGB = new PureluxRGBParam{});
  // The defaults have to come first, or they could overwrite the fields set below.
  Purelux_RGB_GetDefaultParam(&rgb);
  rgb.iModelindex_rgb = param.ai_model_index_rgb[0];
  rgb.iHeight = param.height;
  rgb.iWidth = param.width;
  rgb.iRawformat = 0;
  rgb.iUse_hta_rgb = param.use_hta_rgb;
  const ComponentVersion* rgbVersion = Purelux_RGB_GetVersion();
  logAt(kLogCalls, "Purelux_RGB version: %s date: %s", rgbVersion->version, rgbVersion->date);
  logAt(kLogCalls, "iModelindex_rgb=%d,iUse_hta_rgb=%d,iRawformat=%d", rgb.iModelindex_rgb,
        rgb.iUse_hta_rgb, rgb.iRawformat);
  Status code = runStep(watch, "Purelux_Init_RGB",
                        [&] { return Purelux_Init_RGB(&handle.hPureluxHandle_RGB, &rgb); });
  // A failure here also means that the RAW denoiser is not attempted.
  if (code != kOk) {
    logAt(kLogCalls, "Purelux_Init_RGB failed and error code =%d", code);
    return code;
  }

  PureluxParam& raw = *(handle.pPureluxParam = new PureluxParam{});
  Purelux_GetDefaultParam(&raw);
  raw.iHeight = param.height;
  raw.iWidth = param.width;
  raw.iAdd_noise = 1;
  // A negative index means that the parameters name no model: -1 in mode 341 gives 19. Zero counts
  // as a named model and is used as it is.
  raw.iModelindex = param.ai_model_index >= 0 ? param.ai_model_index : rawModelOf(param.cameraMode);
  raw.iUse_hta = param.use_hta;
  const ComponentVersion* rawVersion = Purelux_GetVersion();
  logAt(kLogCalls, "Purelux version: %s date: %s", rawVersion->version, rawVersion->date);
  logAt(kLogCalls, "iModelindex=%d,iUse_hta=%d,iAdd_noise=%d", raw.iModelindex, raw.iUse_hta,
        raw.iAdd_noise);
  code = runStep(watch, "Purelux_Init", [&] { return Purelux_Init(&handle.hPureluxHandle, &raw); });
  if (code != kOk) logAt(kLogCalls, "Purelux_Init failed and error code =%d", code);
  return code;
}

// The RGB denoiser first, as they were made; the code of the last one released.
Status releaseDenoisers(DuskweaveHandle& handle, StopWatch& watch) {
  logAt(kLogCalls, "pHandle->hPureluxHandle_RGB = %p",
        static_cast<void*>(handle.hPureluxHandle_RGB));
  // The step is run and timed even when there is no denoiser, and then yields kOk. std::exchange
  // clears the handle's pointer before the release, so no stale pointer stays behind.
  Status code = runStep(watch, "Purelux_UnInit_RGB", [&] {
    return handle.hPureluxHandle_RGB
               ? Purelux_UnInit_RGB(std::exchange(handle.hPureluxHandle_RGB, nullptr))
               : kOk;
  });
  // Deleted only after the denoiser that was initialised with it has been released.
  delete std::exchange(handle.pPureluxParam_RGB, nullptr);
  logAt(kLogCalls, "pHandle->hPureluxHandle = %p", static_cast<void*>(handle.hPureluxHandle));
  // Without a RAW denoiser the RGB one's code stands.
  code = runStep(watch, "Purelux_UnInit", [&] {
    // The lambda runs before its result is assigned, so `code` still holds the RGB denoiser's
    // result when it is read here.
    return handle.hPureluxHandle ? Purelux_UnInit(std::exchange(handle.hPureluxHandle, nullptr))
                                 : code;
  });
  delete std::exchange(handle.pPureluxParam, nullptr);
  return code;
}

}  // namespace

// The result points to static storage: it stays valid for the life of the program, and the caller
// must not free it.
const ComponentVersion* Duskweave_GetVersion() {
  static constexpr ComponentVersion kVersion = {6,
                                                5,
                                                125235105,
                                                186,
                                                "Quendra_DUSKWEAVE_6.5.125235105.186",
                                                "May 30 2023, 10:44:37",
                                                "Copyright Quendra. All rights reserved."};
  return &kVersion;
}

// On failure the state of *phHandle depends on the step. If a limit is broken it keeps the value
// it had on entry, so a caller should set it to null beforehand. If a later step fails it holds a
// partly built handle, which the caller still has to pass to Duskweave_Uninit.
Status Duskweave_Init(void* hMemMgr, DuskweaveHandle** phHandle, const DUSKW_Param* param) {
  // Comes first so that the messages below already follow the requested level.
  setLogLevel(param->loglevel);
  logAt(kLogCalls, "default_loglevel=%d,stopWatchVerbose=%d,dump_mf_ai=%d", default_loglevel,
        stopWatchVerbose, dump_mf_ai);
  const ComponentVersion* version = Duskweave_GetVersion();
  logAt(kLogCalls, "RAWHDR Version:%s, BuildDate:%s", version->version, version->date);
  GlobalDumpPath = param->dumppath;
  logAt(kLogCalls, "dumppath %s", printable(GlobalDumpPath));

  StopWatch watch("Duskweave_Init -|");
  {
    // The inner block destroys this object before the total time is taken. A failing step returns
    // from inside the block, so the final lap is not reached.
    const FunctionLog function("Duskweave_Init");
    logParameters(hMemMgr, *phHandle, *param);
    ZEPHYL_TRY(checkLimits(*param));

    DuskweaveHandle* handle = *phHandle = new DuskweaveHandle();
    // Stored before the denoisers are made, since Duskweave_Uninit decides by it whether to
    // release them. That way a pair that was only half made is released too.
    handle->ai_workmode = param->ai_work_mode;
    handle->enable_hvx = param->enable_hvx;
    logAt(kLogCalls, "pHandle init = %p", static_cast<void*>(handle));
    // Work mode 0 creates neither denoiser; 1 and 2 create both.
    if (handle->ai_workmode >= 1) ZEPHYL_TRY(initialiseDenoisers(*handle, *param, watch));
    if (param->use_vantri) ZEPHYL_TRY(initialiseBurstFusion(*handle, *param, watch));
  }
  watch.lap("Duskweave_Init");
  return kOk;
}

// The handle must not be null, and it is gone afterwards whatever the returned code, so a failed
// call must not be repeated with it. The code comes from the denoisers alone; releasing the burst
// fusion reports none.
Status Duskweave_Uninit(void* /*hMemMgr*/, DuskweaveHandle* hAlgHandle) {
  StopWatch watch("Duskweave_Uninit -|");
  Status code = kOk;
  {
    const FunctionLog function("Duskweave_Uninit");
    logAt(kLogCalls, "pHandle uninit = %p", static_cast<void*>(hAlgHandle));
    if (hAlgHandle->ai_workmode >= 1) code = releaseDenoisers(*hAlgHandle, watch);
    if (hAlgHandle->use_vantri) {
      runStep(watch, "zq_vantri_release", [&] { zq_vantri_release(&hAlgHandle->zq_vantri_ctx); });
    }
    // Comes last because both releases above work on members of the handle.
    delete hAlgHandle;
  }
  watch.lap("Duskweave_Uninit");
  return code;
}

}  // namespace zephyl
