// The exports that create and destroy an instance.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "api/hard_copy.h"
#include "api/input_log.h"
#include "api/instance.h"
#include "api/validation.h"
#include "imgcore/numeric.h"
#include "pipeline/duskweave.h"
#include "platform/base_memory.h"
#include "platform/dsp_clock.h"
#include "platform/huge_pages.h"
#include "platform/system_properties.h"

namespace zephyl {
namespace {

constexpr ComponentVersion kVersion = {
    6,
    0,
    12523,
    18607,
    "Quendra_VelkarnRAWPortraitNoxelle_7.0.125235105.18607_B1_#21938-57-B54344-R162674",
    "11/16/2023",
    "Copyright Quendra. All rights reserved."};

constexpr uintptr_t kBypassHandle = 0x12345678;
constexpr int32_t kPlatformType = 4;
constexpr int kDspSession = 65;
constexpr int kMiBShift = 20;

// The failure lines name their place by a fixed number, which reports from the field refer to.
enum FailurePlace : int {
  kAtHandle = 480,
  kAtRegion = 625,
  kAtManager = 1861,
  kAtPipeline = 1949,
};

struct RegionTier {
  int64_t largestArea;  // pixels
  int megapixels;       // as the property and the log call the tier
  const char* property;
  uint64_t defaultMiB;
};
constexpr RegionTier kRegionTiers[] = {
    {12'192'768, 12, "vendor.quendra.zephyl_12Workingbuffer", 260},
    {16'277'376, 16, "vendor.quendra.zephyl_16Workingbuffer", 400},
    {20'113'920, 20, "vendor.quendra.zephyl_20Workingbuffer", 400},
    {INT64_MAX, 27, "vendor.quendra.zephyl_27Workingbuffer", 500}};

// Read by every export, which may run on the callback's thread of a capture.
std::atomic<bool> bypass = false;

// atoi, but defined for every text.
int32_t toInteger(const std::string& text) {
  return saturateCast<int32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

std::string loggedProperty(const char* name, const char* label) {
  std::string value = platform::systemProperty(name);
  apiLog("%s = %s", label, value.c_str());
  return value;
}

bool IsByPassMode() {
  return loggedProperty("vendor.camera.quendra.zephyl.bypass", "IsByPassMode::szValue")
      .starts_with('A');
}

// The DSP runtime's own code on failure.
uint32_t openDsp(InstanceHandle& instance) {
  const std::string level = platform::systemProperty("vendor.quendra.zephyl.NPUPowerLevel");
  apiLogAlways("QEN_ZEPHYL_Init::szNPUPowerLevel = %s", level.c_str());
  instance.m_nNPUPowerLevel = std::max(toInteger(level), 0);
  apiLogAlways("QEN_ZEPHYL_Init::hMyHandle->m_nNPUPowerLevel = %d", instance.m_nNPUPowerLevel);

  const uint32_t result = timeBlock("Qen_HTP_Rpcmem_Clock_Init_WithDspSignedPd", [] {
    return B4C1F30DED744F798CC6774447227A76(kDspSession, 0, 100, 0);
  });
  apiLog("Qen_HTP_Rpcmem_Clock_Init_WithDspSignedPd::ui32Ret = %ud", result);
  if (result != 0) {
    apiLog("Qen_HTP_Rpcmem_Clock_Init error");
    return result;
  }
  restDspClock();
  apiLogAlways("Qen_HTP_Setting_DspClock(6, 10000, 1)");
  return 0;
}

void applyProperties(InstanceHandle& instance, int32_t cameraMode) {
  const int32_t forcedMode =
      toInteger(loggedProperty("vendor.quendra.zephyl_cameramode", "QEN_ZEPHYL_Init::szPropValue"));
  instance.nCameraMode = forcedMode != 0 ? forcedMode : cameraMode;
  apiLog("QEN_ZEPHYL_Init::i32CameraMode = %d", instance.nCameraMode);

  instance.m_bIsHardCopy = toInteger(loggedProperty("vendor.quendra.zephyl_isHardCopy",
                                                    "QEN_ZEPHYL_Init::szHardCopyPropValue")) == 1;
  apiLog("QEN_ZEPHYL_Init::hMyHandle->m_bIsHardCopy = %ld", long{instance.m_bIsHardCopy});
}

// A camera mode that has no size gets no region; PreProcess then refuses the instance.
Status mapWorkRegion(InstanceHandle& instance) {
  uint64_t size = 0;
  GetMemSizesFromWidthHeight(instance.nCameraMode, instance.i32Width, instance.i32Height, &size);
  void* region =
      size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
           : nullptr;
  apiLog("ALLOC_MAP_BUFFER_ANDROID:: hMyHandle->pShareMem = %p, MemSize = %dM", region,
         static_cast<int>(size >> kMiBShift));
  if (region == MAP_FAILED) {
    apiLog("QEN_ZEPHYL_Init::alloc_memory::line=%d, failed = %ld", kAtRegion, long{kOutOfMemory});
    apiLog("QEN_ZEPHYL_Init:: failed = %ld", long{kOutOfMemory});
    return kOutOfMemory;
  }
  platform::preferHugePages(region, size);
  instance.pShareMem = region;
  instance.shareMemSize = size;
  return kOk;
}

int64_t VulkanCreateInstance(void** phHandle, int32_t cameraMode, int32_t cameraState,
                             int32_t width, int32_t height) {
  apiLog("QEN_ZEPHYL_GetVersion: %s", QEN_ZEPHYL_GetVersion()->version);
  if (cameraState == QEN_ZEPHYL_CAMERA_STATE_TRIPOD) {
    apiLog("The version not support QEN_ZEPHYL_CAMERA_STATE_TRIPOD");
    return kBadArgument;
  }
  if (width == 0 || height == 0) apiLog("QEN_ZEPHYL_Init::i32Width == 0 || i32Height == 0");
  ZEPHYL_TRY(checkFrameSize({width, height}));

  *phHandle = MMemAlloc(nullptr, sizeof(InstanceHandle));
  if (!*phHandle) {
    apiLog("QEN_ZEPHYL_Init::alloc_handle::line=%d, failed = %ld", kAtHandle, long{kOutOfMemory});
    return kOutOfMemory;
  }
  InstanceHandle& instance = *new (*phHandle) InstanceHandle();
  apiLog("QEN_ZEPHYL_Init::hMyHandle::point = %p", *phHandle);

  ZEPHYL_TRY(openDsp(instance));
  applyProperties(instance, cameraMode);
  instance.i32CameraState = cameraState;
  instance.i32Width = width;
  instance.i32Height = height;
  ZEPHYL_TRY(mapWorkRegion(instance));
  instance.m_pInputInfo = std::make_unique<InputInfo>();
  return kOk;
}

void destroyInstance(InstanceHandle* instance) {
  if (instance->pShareMem) {
    const BlockTimer timer("munmap--hMyHandle->pShareMem != MNull");
    munmap(std::exchange(instance->pShareMem, nullptr), instance->shareMemSize);
  }
  apiLog("QEN_ZEPHYL_Uninit::hMyHandle->pShareMem = %p", instance->pShareMem);

  timeBlock("Release hMyHandle->m_pInputInfo", [&] {
    if (!instance->m_pInputInfo) return;
    apiLog("hMyHandle->m_pInputInfo = %p", static_cast<void*>(instance->m_pInputInfo.get()));
    // All slots: an earlier burst may have been longer than the last.
    if (instance->m_bIsHardCopy) releaseHardCopies(instance->m_pInputInfo->InputImages);
    instance->m_pInputInfo.reset();
  });
  timeBlock("MNull != *phHandle", [&] {
    std::destroy_at(instance);
    MMemFree(nullptr, instance);
  });
  BE46892160C84F67A2C51F712C2F7C2D(kDspSession);
  apiLog("Qen_HTP_Rpcmem_Clock_Deinit_WithDsp");
}

void fillParameters(InstanceHandle& instance) {
  DUSKW_Param& param = instance.m_duskW_param;
  param = {};
  param.cameraMode = instance.nCameraMode;
  SetParamByCameraMode(instance.nCameraMode, instance.i32CameraState, &param);

  const std::string model = loggedProperty("vendor.quendra.zephyl_rgb_denoise",
                                           "QEN_ZEPHYL_Init::szRGBDenoiseModelPropValue");
  if (!model.empty() && toInteger(model) >= 0) {
    std::ranges::fill(param.ai_model_index_rgb, toInteger(model));
  }

  param.use_vantri = 1;
  param.use_mfnr = -1;
  param.camerastate = instance.i32CameraState == QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE
                          ? QEN_ZEPHYL_CAMERA_STATE_LINEAR
                          : instance.i32CameraState;
  param.width = instance.i32Width;
  // A hard copy leaves out the padding rows that some buffers end in; the pipeline works at its
  // size.
  const OvraImage frame = {0, instance.i32Width, instance.i32Height, {}, {2 * instance.i32Width}};
  param.height = instance.m_bIsHardCopy ? hardCopyHeight(frame) : instance.i32Height;
  param.platformType = instance.platformType;
  param.ref_idx = -1;
  Alg_Log::Parameters(param);
}

Status startPipeline(InstanceHandle& instance) {
  instance.hShareMemMgr =
      MMemMgrCreate(instance.pShareMem, static_cast<int64_t>(instance.shareMemSize));
  if (!instance.hShareMemMgr) {
    apiLog("QEN_ZEPHYL_PreProcess::line=%d, failed = %ld", kAtManager, long{kFailed});
    return kOutOfMemory;
  }
  instance.platformType = kPlatformType;
  instance.m_bIsPureRAW = true;
  apiLog("QEN_ZEPHYL_PreProcess::hMyHandle->m_bIsPureRAW = %ld", long{instance.m_bIsPureRAW});

  DUSKW_Param& param = instance.m_duskW_param;
  const Status result = timeBlock("Duskweave_Init", [&] {
    fillParameters(instance);
    return Duskweave_Init(instance.hShareMemMgr, &instance.hAlgHandle, &param);
  });
  apiLog(
      "Duskweave_Init::hMyHandle->hVQMemMgr=%p, hMyHandle->hAlgHandle = %p, i32RawWidth = %d, "
      "i32RawHeight = %d, hMyHandle->nCameraMode = %d, m_duskW_param.camerastate = %d, "
      "tempPlatForm = %d",
      instance.hShareMemMgr, static_cast<void*>(instance.hAlgHandle), instance.i32Width,
      instance.i32Height, instance.nCameraMode, param.camerastate, kPlatformType);
  Alg_Log::Init(instance.hAlgHandle, instance.hShareMemMgr, param);
  if (result != kOk) apiLog("Duskweave_Init line=%d, failed = %ld", kAtPipeline, long{result});
  return result;
}

Status stopPipeline(InstanceHandle& instance) {
  const auto pipeline = [&]() -> void* { return instance.hAlgHandle; };
  Status result = kFailed;
  if (instance.hAlgHandle) {
    result = timeBlock("Duskweave_Uninit", [&] {
      return Duskweave_Uninit(instance.hShareMemMgr, instance.hAlgHandle);
    });
    apiLog("Duskweave_Uninit::nRet = %ld, hMyHandle->hAlgHandle = %p", long{result}, pipeline());
    instance.hAlgHandle = nullptr;
  }
  apiLog(
      "QEN_ZEPHYL_PostProcess::Duskweave_Uninit::hMyHandle->hShareMemMgr = %p, "
      "hMyHandle->hAlgHandle=%p",
      instance.hShareMemMgr, pipeline());
  if (instance.hShareMemMgr) MMemMgrDestroy(std::exchange(instance.hShareMemMgr, nullptr));
  apiLog(
      "QEN_ZEPHYL_PostProcess::SafeMMemMgrDestroy::hMyHandle->hShareMemMgr = %p, "
      "hMyHandle->hAlgHandle = %p, hMyHandle->pShareMem=%p",
      instance.hShareMemMgr, pipeline(), instance.pShareMem);
  return result;
}

// Uninit does not stand in for PostProcess, but a pipeline that a caller left running is not
// leaked with the handle.
void releaseInstance(void** phHandle) {
  InstanceHandle* instance = instanceOf(std::exchange(*phHandle, nullptr));
  if (instance->hAlgHandle || instance->hShareMemMgr) stopPipeline(*instance);
  destroyInstance(instance);
}

}  // namespace

InstanceHandle* instanceOf(void* handle) {
  if (reinterpret_cast<uintptr_t>(handle) == kBypassHandle) return nullptr;
  return static_cast<InstanceHandle*>(handle);
}

bool isBypassed() { return bypass.load(std::memory_order_relaxed); }

std::atomic<bool>& pipelineInUse() {
  static std::atomic<bool> inUse = false;
  return inUse;
}

Status refuseOverlap(const char* call) {
  apiLogAlways("refused: %s while another call is at work on the instance or the pipeline", call);
  return kBadState;
}

void restDspClock() { DD2C6291EF8B4ED78BB1D77302359C8E(6, 10000, 1); }

Status GetMemSizesFromWidthHeight(int32_t cameraMode, int32_t width, int32_t height,
                                  uint64_t* size) {
  if (cameraMode < 1 || !size) {
    apiLog("GetMemSizesFromWidthHeight Falied: [%d][%d,%d][%p]", cameraMode, width, height,
           static_cast<void*>(size));
    return kBadArgument;
  }
  const RegionTier& tier = *std::ranges::lower_bound(kRegionTiers, int64_t{width} * height, {},
                                                     &RegionTier::largestArea);
  const int32_t wantedMiB = toInteger(loggedProperty(tier.property, "szPropValue"));
  apiLog("GetProperty::i32Workingbuffer%dMB = %d", tier.megapixels, wantedMiB);
  *size = (wantedMiB >= 1 ? wantedMiB : tier.defaultMiB) << kMiBShift;
  return kOk;
}

Status SetParamByCameraMode(int32_t cameraMode, int32_t cameraState, DUSKW_Param* param) {
  constexpr int32_t kRawModel = 11, kRgbModel = 34, kOnDsp = 2;
  if (cameraMode != QEN_ZEPHYL_CAMERA_MODE_NIGHT) {
    apiLog("The CameraMode not in Header");
    return kFailed;
  }
  if (cameraState >= QEN_ZEPHYL_CAMERA_STATE_TRIPOD &&
      cameraState <= QEN_ZEPHYL_CAMERA_STATE_LINEAR) {
    param->ai_work_mode = 1;
    param->ai_model_index = kRawModel;
    param->enable_hvx = 0;
    param->use_hta = kOnDsp;
  }
  param->use_hta_rgb = kOnDsp;
  std::ranges::fill(param->ai_model_index_rgb, kRgbModel);
  return kOk;
}

}  // namespace zephyl

using namespace zephyl;

const ComponentVersion* QEN_ZEPHYL_GetVersion() {
  const ComponentVersion* pipeline = timeBlock("Duskweave_GetVersion", Duskweave_GetVersion);
  apiLog("Duskweave_GetVersion: %s,%s", pipeline->version, pipeline->date);
  return &kVersion;
}

int64_t QEN_ZEPHYL_LoadBin(void* /*pBin*/, int32_t logLevel) {
  apiLog("QEN_ZEPHYL_LoadBin::loglevel = %d", setApiLogLevel(logLevel));
  return guarded([] {
    bypass.store(IsByPassMode(), std::memory_order_relaxed);
    return kOk;
  });
}

int64_t QEN_ZEPHYL_Init(void** phHandle, int32_t cameraMode, int32_t cameraState, int32_t width,
                        int32_t height, int32_t logLevel) {
  if (!phHandle) return refuse("QEN_ZEPHYL_Init has nowhere to store the handle");
  apiLog("QEN_ZEPHYL_Init::g_i32LogLevel = %d", setApiLogLevel(logLevel));
  return runExport("QEN_ZEPHYL_Init", [&]() -> int64_t {
    bypass.store(IsByPassMode(), std::memory_order_relaxed);
    if (!isBypassed())
      return VulkanCreateInstance(phHandle, cameraMode, cameraState, width, height);
    *phHandle = reinterpret_cast<void*>(kBypassHandle);
    return kOk;
  });
}

int64_t QEN_ZEPHYL_PreProcess(void* hHandle) {
  return runExport("QEN_ZEPHYL_PreProcess", [&] {
    if (isBypassed()) return kOk;
    InstanceHandle* instance = instanceOf(hHandle);
    if (!instance) return kBadArgument;
    const CallHold call(instance->inCall);
    if (!call) return refuseOverlap("QEN_ZEPHYL_PreProcess");
    const CallHold pipeline(pipelineInUse());
    if (!pipeline) return refuseOverlap("QEN_ZEPHYL_PreProcess");
    if (!instance->pShareMem) return kBadState;
    if (instance->hShareMemMgr) stopPipeline(*instance);  // called again: start afresh

    const Status result = guarded([&] { return startPipeline(*instance); });
    if (result != kOk) {
      apiLog("QEN_ZEPHYL_PreProcess:: failed = %ld", long{result});
      // PostProcess's work, under this call's hold.
      const PerfTimer timer("QEN_ZEPHYL_PostProcess");
      stopPipeline(*instance);
    }
    return result;
  });
}

int64_t QEN_ZEPHYL_PostProcess(void* hHandle) {
  return runExport("QEN_ZEPHYL_PostProcess", [&] {
    InstanceHandle* instance = instanceOf(hHandle);
    if (!instance) return isBypassed() ? kOk : kBadArgument;
    const CallHold call(instance->inCall);
    if (!call) return refuseOverlap("QEN_ZEPHYL_PostProcess");
    // Bypass may have been switched on after this instance was made: release it all the same.
    const Status result = stopPipeline(*instance);
    return isBypassed() ? kOk : result;
  });
}

int64_t QEN_ZEPHYL_Uninit(void** phHandle) {
  return runExport("QEN_ZEPHYL_Uninit", [&] {
    if (!phHandle || !instanceOf(*phHandle)) {
      // Only the placeholder is left alone in bypass.
      if (isBypassed()) return kOk;
      apiLog("QEN_ZEPHYL_Uninit phHandle == MNull or *phHandle == MNull !!!");
      return kBadArgument;
    }
    // An instance made before bypass was switched on is destroyed all the same.
    CallHold call(instanceOf(*phHandle)->inCall);
    if (!call) return refuseOverlap("QEN_ZEPHYL_Uninit");
    call.forget();  // the flag goes with the instance
    releaseInstance(phHandle);
    return kOk;
  });
}
