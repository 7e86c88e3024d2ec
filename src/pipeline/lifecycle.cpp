// Creating and releasing the pipeline's handle.
#include "imgcore/numeric.h"
#include "pipeline/duskweave.h"
#include "pipeline/handle.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

void logParameters(void* hMemMgr, void* handle, const DUSKW_Param& p) {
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
  const int64_t poolSize = int64_t{(param.width + kTile - 1) / kTile} *
                           ((param.height + kTile - 1) / kTile) * kTileBytes;
  logAt(kLogCalls, "zq_vantri_initialize pool_ptr:%p,pool_fd:%d,pool_size:%d MB", nullptr, 0,
        static_cast<int>(poolSize / 1048576));
  const Status code = runStep(watch, "zq_vantri_initialize", [&] {
    return zq_vantri_initialize(&handle.zq_vantri_ctx, param.width, param.height, 0, nullptr, 0,
                                saturateCast<int>(poolSize));
  });
  if (code != kOk) {
    logAt(kLogCalls, "zq_vantri_initialize failed and error code =%d", code);
    return code;
  }
  handle.use_vantri = param.use_vantri;
  return kOk;
}

}  // namespace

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

Status Duskweave_Init(void* hMemMgr, DuskweaveHandle** phHandle, const DUSKW_Param* param) {
  setLogLevel(param->loglevel);
  logAt(kLogCalls, "default_loglevel=%d,stopWatchVerbose=%d,dump_mf_ai=%d", default_loglevel,
        stopWatchVerbose, dump_mf_ai);
  const ComponentVersion* version = Duskweave_GetVersion();
  logAt(kLogCalls, "RAWHDR Version:%s, BuildDate:%s", version->version, version->date);
  GlobalDumpPath = param->dumppath;
  logAt(kLogCalls, "dumppath %s", printable(GlobalDumpPath));

  StopWatch watch("Duskweave_Init -|");
  {
    const FunctionLog function("Duskweave_Init");
    logParameters(hMemMgr, *phHandle, *param);
    ZEPHYL_TRY(checkLimits(*param));

    DuskweaveHandle* handle = *phHandle = new DuskweaveHandle();
    handle->ai_workmode = param->ai_work_mode;
    handle->enable_hvx = param->enable_hvx;
    logAt(kLogCalls, "pHandle init = %p", static_cast<void*>(handle));
    if (param->use_vantri) ZEPHYL_TRY(initialiseBurstFusion(*handle, *param, watch));
  }
  watch.lap("Duskweave_Init");
  return kOk;
}

Status Duskweave_Uninit(void* /*hMemMgr*/, DuskweaveHandle* hAlgHandle) {
  StopWatch watch("Duskweave_Uninit -|");
  {
    const FunctionLog function("Duskweave_Uninit");
    logAt(kLogCalls, "pHandle uninit = %p", static_cast<void*>(hAlgHandle));
    if (hAlgHandle->use_vantri) {
      runStep(watch, "zq_vantri_release", [&] { zq_vantri_release(&hAlgHandle->zq_vantri_ctx); });
    }
    delete hAlgHandle;
  }
  watch.lap("Duskweave_Uninit");
  return kOk;
}

}  // namespace zephyl
