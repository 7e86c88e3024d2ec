// The export that develops a burst.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "api/effect_tables.h"
#include "api/hard_copy.h"
#include "api/input_log.h"
#include "api/instance.h"
#include "api/metadata_dump.h"
#include "api/records.h"
#include "api/validation.h"
#include "burstmerge/helvar.h"
#include "imgcore/ovra_image.h"
#include "imgcore/scope_exit.h"
#include "pipeline/burst_order.h"
#include "pipeline/exposure_check.h"
#include "pipeline/low_light_denoise.h"
#include "pipeline/masks.h"
#include "pipeline/preprocess.h"
#include "pipeline/run_driver.h"
#include "platform/dsp_clock.h"

namespace zephyl {
namespace {

constexpr int kFewestFrames = 6;
// The alignment works on quarter-size thumbnails of 16 x 16 blocks: smaller frames would fail its
// checks. The fusions of a dark bracket need more, as checkFrames finds.
constexpr int kSmallestSide = 64;

bool isPositiveAndFinite(float value) { return value > 0 && std::isfinite(value); }

Status check_input_exposure(const Frames& frames, int32_t inputMode) {
  const auto mismatch = findExposureMismatch(frames, inputMode, {0.75, 1.33});
  if (!mismatch) return kOk;
  switch (mismatch->fault) {
    case ExposureFault::kShutter:
      return QEN_ZEPHYL_ERR_SHUTTER;
    case ExposureFault::kSensorGain:
      return QEN_ZEPHYL_ERR_SENSOR_GAIN;
    case ExposureFault::kIspGain:
      return QEN_ZEPHYL_ERR_ISP_GAIN;
    case ExposureFault::kExposure:
      break;
  }
  return QEN_ZEPHYL_ERR_EXPOSURE;
}

// Everything that would otherwise reach an assertion or a wrong read, before a buffer changes.
Status checkBurst(const InstanceHandle& instance, const InputInfo& burst) {
  const int count = burst.ImgNum;
  ZEPHYL_TRY(checkFrameCount(count));
  const OvraImage& first = burst.InputImages[0];
  for (int i = 0; i < count; ++i) {
    const OvraImage& image = burst.InputImages[i];
    if (!image.ppu8Plane[0]) return refuse("slot %d of %d holds no frame", i, count);
    if (!instance.m_bIsHardCopy) ZEPHYL_TRY(checkRawImage(image));
    const auto pattern = [](const OvraImage& im) {
      uint16_t depth = 0;
      uint32_t p = 0;
      SplitRawFormat(im.u32PixelArrayFormat, &depth, &p);
      return depth == 0 ? -1 : static_cast<int>(p);
    };
    if (pattern(image) < 0)
      return refuse("slot %d: 0x%X is not a RAW format", i, image.u32PixelArrayFormat);
    if (pattern(image) != pattern(first)) return refuse("slot %d has another Bayer pattern", i);
    if (image.i32Width != first.i32Width || image.i32Height != first.i32Height) {
      return refuse("slot %d is %d x %d, slot 0 %d x %d", i, image.i32Width, image.i32Height,
                    first.i32Width, first.i32Height);
    }
  }
  const OvraImage expected =
      singlePlaneImage(0, instance.i32Width, instance.i32Height, nullptr, 2 * instance.i32Width);
  const int height = instance.m_bIsHardCopy ? hardCopyHeight(expected) : instance.i32Height;
  if (first.i32Width != instance.i32Width || first.i32Height != height) {
    return refuse("frames of %d x %d for an instance of %d x %d", first.i32Width, first.i32Height,
                  instance.i32Width, height);
  }
  if (first.i32Width < kSmallestSide || first.i32Height < kSmallestSide) {
    return refuse("frames of %d x %d; the smallest is %d x %d", first.i32Width, first.i32Height,
                  kSmallestSide, kSmallestSide);
  }
  return kOk;
}

Status checkFrames(const Frames& frames, const _tag_QEN_LenshadingTable& shading,
                   int32_t cameraMode) {
  for (const _tag_RAWImage& f : frames) {
    ZEPHYL_TRY(checkCorrections(f));
    if (!isPositiveAndFinite(f.shutter) || !isPositiveAndFinite(f.sensorGain)) {
      return refuse("an exposure of %f ms at sensor gain %f", f.shutter, f.sensorGain);
    }
    if (!std::isfinite(f.ev)) return refuse("an EV of %f", f.ev);
  }
  ZEPHYL_TRY(checkShadingTable(shading));
  // A dark bracket of two or more frames is merged, in these captures by the merge library and
  // otherwise by the tile fusion; the tiles of both need room.
  const _tag_RAWImage& darkest = *std::ranges::min_element(frames, {}, &_tag_RAWImage::ev);
  const zvk::Size size = frames[0].size();
  if (darkBracketSize(frames) >= 2) {
    if (mergesWithMergeLibrary(cameraMode, darkest.totalGain)) {
      if (!HelvarMergeFits(size.width, size.height)) {
        return refuse("frames of %d x %d are too small for the low-light merge of camera mode %d",
                      size.width, size.height, cameraMode);
      }
    } else if (!tileFusionFits(cameraMode, size.width, size.height)) {
      return refuse("frames of %d x %d are too small for the tile fusion of the dark bracket",
                    size.width, size.height);
    }
  }
  const int32_t black = frames[0].black_level[0];
  if (shading.enable_lsc && black <= 0) return refuse("lens shading on, but black level 0");
  if (!shading.enable_lsc && black != 0)
    return refuse("lens shading off, but black level %d", black);
  return kOk;
}

// The portrait segmenter turns its input as the faces' orientation asks, and refuses the capture
// for one it does not know; faces that the first stage drops are never segmented.
Status checkFaces(const faceInfo& faces, zvk::Size frame) {
  if (faces.lFaceNum == 0 || !facesLieInside(faces, frame)) return kOk;
  const int32_t orientation = faces.i32FaceOrientation[0];
  if (isKnownFaceOrientation(orientation)) return kOk;
  return refuse("a face orientation of %d; it must be 1, 2, 4 or 8, or 0, 90, 180 or 270 degrees",
                orientation);
}

Status checkEffect(const OuterEffectParam* effect) {
  if (!effect || effect->i32MagicNumber != QUENDRA_INTERNALLY_NOXELLE_MAGIC_NUMBER) return kOk;
  const int32_t signedOnes[] = {effect->lBrightness, effect->lCurveShadow, effect->lCurveMid,
                                effect->lCurveHighlight, effect->lCurveContrast};
  for (const int32_t v : signedOnes) {
    if (v < -100 || v > 100) return refuse("an effect strength of %d, beyond -100 .. 100", v);
  }
  const int32_t shares[] = {effect->lToneContrast, effect->lToneLength, effect->lPurelux,
                            effect->lPureluxPortrait, effect->lPureluxFace};
  for (const int32_t v : shares) {
    if (v < 0 || v > 100) return refuse("an effect strength of %d, beyond 0 .. 100", v);
  }
  return kOk;
}

void logFaces(const faceInfo& faces) {
  apiLog("QEN_ZEPHYL_Process::vqFaceInfo.lFaceNum = %d, pFaceRects = %p", faces.lFaceNum,
         static_cast<void*>(faces.pFaceRects));
  for (int i = 0; i < faces.lFaceNum; ++i) {
    const OvraRect& r = faces.pFaceRects[i];
    apiLog("QEN_ZEPHYL_Process::vqFaceInfo.pFaceRects[%d] = (%d,%d,%d,%d), i32FaceOrientation = %d",
           i, r.left, r.top, r.right, r.bottom, faces.i32FaceOrientation[i]);
  }
}

// A capture from registration to the last unregistration.
class Capture {
 public:
  Capture(InstanceHandle& instance, InputInfo& result) : instance_(instance), result_(result) {}
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  ~Capture() {
    if (outputRegistered_) register_buf(&result_, false);
    if (inputRegistered_) register_buf(instance_.m_pInputInfo.get(), false);
    if (instance_.m_bIsHardCopy) {
      if (outputCopy_.ppu8Plane[0]) copyPlane(outputCopy_, result_.InputImages[0]);
      releaseHardCopies({instance_.m_pInputInfo->InputImages,
                         static_cast<size_t>(instance_.m_pInputInfo->ImgNum)});
      releaseHardCopies({&outputCopy_, 1});
    }
  }

  Status registerBuffers() {
    apiLog("register input offscreen");
    if (const Status r = register_buf(instance_.m_pInputInfo.get(), true); r != kOk) {
      apiLog("register_buf input failed = %ld", long{r});
      return r;
    }
    inputRegistered_ = true;
    apiLog("register output offscreen");
    if (const Status r = register_buf(&result_, true); r != kOk) {
      apiLog("register_buf output failed = %ld", long{r});
      return r;
    }
    outputRegistered_ = true;
    return kOk;
  }

  // The caller's output, or in hard-copy mode a copy of its luma plane beside its own chroma. The
  // copy holds at least the frames' rows, which the pipeline writes, whatever its padding rule.
  Status prepareOutput(OvraImage& output, int frameHeight) {
    const OvraImage& caller = result_.InputImages[0];
    if (!instance_.m_bIsHardCopy) {
      output = caller;
      return kOk;
    }
    if (const Status r = AllocOffScreenBySrc(&caller, &outputCopy_, frameHeight); r != kOk) {
      apiLog("QEN_ZEPHYL_Process::AllocOffScreenBySrc::error!");
      return r;
    }
    copyPlane(caller, outputCopy_);
    output = outputCopy_;
    output.ppu8Plane[1] = caller.ppu8Plane[1];
    output.pi32Pitch[1] = caller.pi32Pitch[1];
    return kOk;
  }

 private:
  InstanceHandle& instance_;
  InputInfo& result_;
  OvraImage outputCopy_ = {};
  bool inputRegistered_ = false;
  bool outputRegistered_ = false;
};

struct Request {
  const SrcFaceInfo* faces;
  const CameraInfo* camera;
  const OuterEffectParam* effect;
  int32_t sceneMode;
  ProcessCallback callback;
  void* userData;
  int32_t evOffset;
  int32_t rotation;
  int32_t refIndex;
};

Status process(InstanceHandle& instance, InputInfo& result, const Request& request,
               int32_t (&rect)[4]) {
  InputInfo& burst = *instance.m_pInputInfo;
  const int count = burst.ImgNum;
  const OvraImage& out = result.InputImages[0];
  ZEPHYL_TRY(checkBurst(instance, burst));
  if (result.ImgNum < 1) return refuse("an output record with %d images", result.ImgNum);
  ZEPHYL_TRY(
      checkOutputImage(out, {burst.InputImages[0].i32Width, burst.InputImages[0].i32Height}));
  if (request.refIndex >= count) return refuse("base frame %d of %d", request.refIndex, count);
  ZEPHYL_TRY(checkEffect(request.effect));

  Frames frames(count);
  for (int i = 0; i < count; ++i) {
    ZEPHYL_TRY(convertSlot(burst, i, instance.m_RawInfo[i], &frames[i]));
    frames[i].angle = request.rotation;
    setColourMatrix(*request.camera, frames[i]);
  }
  _tag_QEN_LenshadingTable shading;
  bool emptyShading = false;
  if (instance.m_bIsPureRAW) {
    copyShadingTable(instance.m_RawInfo[0], shading);
    emptyShading = fillEmptyShadingTable(shading);
  }
  ZEPHYL_TRY(checkFrames(frames, shading, instance.m_duskW_param.cameraMode));
  const FaceList faces(request.faces);
  ZEPHYL_TRY(checkFaces(faces.info, frames[0].size()));

  SaveRawInfo(&instance, request.faces, request.sceneMode);
  Capture capture(instance, result);
  ZEPHYL_TRY(capture.registerBuffers());
  // The records were made, and checked, before anything was registered; a conversion cannot fail
  // once the slots are known to be filled.
  for (int i = 0; i < count; ++i) apiLog("QEN_VQ_RAWINFO_2_KVR_RAWImage::nRet = %ld", 0L);
  if (emptyShading) apiLog("QEN_ZEPHYL_Process::LSC table is empty");

  logFaces(faces.info);
  const float iso = frames.back().sensorGain * frames.back().ispGain * 100.0f;
  apiLog("QEN_ZEPHYL_Process::SetVQEffectParam::fISOValue = %f", iso);
  VqEffectParam effect;
  SetVQEffectParam(instance.nCameraMode, &effect, instance.i32CameraState, faces.info.lFaceNum,
                   request.effect, iso);

  DUSKW_Param& param = instance.m_duskW_param;
  param.myVqParam = effect;
  param.vqFaceInfo = faces.info;
  param.lsc_table = shading;
  param.outRect = {};
  apiLog(
      "hMyHandle->m_duskW_param::lsc_table.enable_lsc = %ld, lsc_w = %d, lsc_h = %d, "
      "flscTable[0][220] = %f",
      shading.enable_lsc, shading.lsc_w, shading.lsc_h, shading.flscTable[0][220]);

  OvraImage output;
  ZEPHYL_TRY(capture.prepareOutput(output, burst.InputImages[0].i32Height));
  param.ev_offset = static_cast<float>(request.evOffset / 6.0);
  apiLog("i32EVoffset = %d, hMyHandle->m_duskW_param.ev_offset = %f", request.evOffset,
         param.ev_offset);
  InputInfo local = {};
  local.i32CameraState = burst.i32CameraState;
  local.ImgNum = 1;
  local.InputImages[0] = output;
  // A hard copy has no descriptor of its own.
  if (!instance.m_bIsHardCopy) local.i32InputFd[0] = result.i32InputFd[0];
  Alg_Log::Run(instance, frames, local, request.sceneMode);

  const auto fullFrame = [&] {
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = out.i32Width;
    rect[3] = out.i32Height;
  };
  Status code = check_input_exposure(frames, param.input_mode);
  apiLog("check_input_exposure::nRet = %ld", long{code});
  if (code != kOk) {
    apiLog("check_input_exposure::nRet = %ld", long{code});
    fullFrame();
    return code;
  }
  if (request.userData) {
    apiLog("pHelvarUserData->lreserved1 = %p",
           static_cast<ProcessUserData*>(request.userData)->lreserved1);
  }
  param.scene_mode = request.sceneMode;
  param.ref_idx = request.refIndex;
  apiLog("QEN_ZEPHYL_Process::hMyHandle->m_duskW_param.ref_idx = %d", param.ref_idx);

  DD2C6291EF8B4ED78BB1D77302359C8E(instance.m_nNPUPowerLevel, 100, 0);
  apiLogAlways("QEN_ZEPYL_Process::before::Qen_HTP_Setting_DspClock(%d, 100, 0)",
               instance.m_nNPUPowerLevel);
  code = timeBlock("Duskweave_RGB_Run", [&] {
    return Duskweave_RGB_Run(instance.hShareMemMgr, instance.hAlgHandle, &frames, &param, &output,
                             request.callback, request.userData);
  });
  apiLog("Duskweave_RGB_Run, nRet = %ld", long{code});
  restDspClock();
  apiLogAlways("QEN_ZEPYL_Process::after::Qen_HTP_Setting_DspClock(6, 10000, 1)");

  const OvraRect& r = param.outRect;
  if (code != kOk || (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0)) {
    fullFrame();
  } else {
    rect[0] = r.left;
    rect[1] = r.top;
    rect[2] = r.right;
    rect[3] = r.bottom;
  }
  apiLog("QEN_ZEPHYL_Process::pOutImgRect::(%d, %d, %d, %d)", rect[0], rect[1], rect[2], rect[3]);
  return code;
}

}  // namespace
}  // namespace zephyl

using namespace zephyl;

int64_t QEN_ZEPHYL_Process(void* hHandle, const SrcFaceInfo* pFaceInfo,
                           const CameraInfo* pCameraInfo, InputInfo* pResultInfo,
                           const OuterEffectParam* pEffect, int32_t sceneMode,
                           int32_t pOutImgRect[4], ProcessCallback callback, void* pUserData,
                           int32_t i32EVoffset, int32_t rotation, int32_t refIndex) {
  return runExport("QEN_ZEPHYL_Process", [&]() -> Status {
    if (isBypassed()) {
      if (pResultInfo && pOutImgRect) {
        const OvraImage& out = pResultInfo->InputImages[0];
        pOutImgRect[0] = pOutImgRect[1] = 0;
        pOutImgRect[2] = out.i32Width;
        pOutImgRect[3] = out.i32Height;
        apiLog("ByPass::pOutImgRect::(%d, %d, %d, %d)", 0, 0, out.i32Width, out.i32Height);
      }
      return QEN_ZEPHYL_ERR_BYPASS;
    }
    InstanceHandle* instance = instanceOf(hHandle);
    if (!instance || !pResultInfo || !pOutImgRect) {
      apiLog("hHandle == MNull || pResultInfo == MNull || pOutImgRect == MNull");
      return kBadArgument;
    }
    if (!pCameraInfo) {
      apiLog("pCameraInfo == MNull");
      return kBadArgument;
    }
    const CallHold call(instance->inCall);
    if (!call) return refuseOverlap("QEN_ZEPHYL_Process");
    const CallHold pipeline(pipelineInUse());
    if (!pipeline) return refuseOverlap("QEN_ZEPHYL_Process");
    if (!instance->hAlgHandle) return kBadState;
    if (!instance->m_pInputInfo) {
      apiLog("hMyHandle->m_pInputInfo == MNull");
      return kBadArgument;
    }
    if (instance->m_pInputInfo->ImgNum < kFewestFrames) {
      apiLog("The frame number less than ");
      return QEN_ZEPHYL_ERR_TOO_FEW_FRAMES;
    }
    int32_t(&rect)[4] = *reinterpret_cast<int32_t(*)[4]>(pOutImgRect);
    return process(*instance, *pResultInfo,
                   {pFaceInfo, pCameraInfo, pEffect, sceneMode, callback, pUserData, i32EVoffset,
                    rotation, refIndex},
                   rect);
  });
}
