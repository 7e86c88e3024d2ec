// The exports that gather a burst, frame by frame.
#include "api/hard_copy.h"
#include "api/instance.h"
#include "api/records.h"
#include "api/validation.h"

namespace zephyl {
namespace {

// The camera states whose frames may join a burst.
constexpr int32_t kFrameStates[] = {QEN_ZEPHYL_CAMERA_STATE_TRIPOD,
                                    QEN_ZEPHYL_CAMERA_STATE_BRACKETS,
                                    QEN_ZEPHYL_CAMERA_STATE_LINEAR_LITE};

// Slot 0 of the caller's record becomes slot nCurIndex of the instance's.
Status storeImage(InstanceHandle& instance, const InputInfo& input) {
  // addFrame has already made sure that the record exists and that the index lies below ImgNum.
  InputInfo& burst = *instance.m_pInputInfo;
  const int index = input.nCurIndex;
  OvraImage& slot = burst.InputImages[index];
  // These three values belong to the burst, not to the slot, so the latest frame's win.
  burst.i32CameraState = input.i32CameraState;
  burst.nCurIndex = index;
  burst.ImgNum = input.ImgNum;

  if (instance.m_bIsHardCopy) {
    // An index may be sent twice. Without this release, the second frame for slot 2 would leak the
    // first one's copy.
    releaseHardCopies({&slot, 1});
    // A failed allocation leaves the slot without a plane, which counts as empty, so nothing of
    // the replaced image can be taken for the new one.
    if (const Status result = AllocOffScreenBySrc(&input.InputImages[0], &slot); result != kOk) {
      apiLog("AllocOffScreenBySrc error");
      return result;
    }
    // From here the instance holds no pointer to the caller's plane.
    copyPlane(input.InputImages[0], slot);
  } else {
    // Only the description is taken over. The plane stays the caller's, which must keep it valid
    // for as long as the instance uses the burst.
    slot = input.InputImages[0];
    burst.i32InputFd[index] = input.i32InputFd[0];
  }
  burst.InputImagesEV[index] = input.InputImagesEV[0];
  apiLog(
      "QEN_ZEPHYL_AddOneInputInfo::hMyHandle->m_pInputInfo->InputImagesEV[%d]=%f, outerFD = %d, "
      "hMyHandle->m_pInputInfo->i32InputFd[%d]=%d",
      index, burst.InputImagesEV[index], input.i32InputFd[0], index, burst.i32InputFd[index]);
  return kOk;
}

// A frame of another camera state is refused before it takes anything's place: its slot would
// otherwise hold the new image beside the camera record of the frame it replaced.
Status checkCameraState(const InputInfo& input) {
  if (std::ranges::count(kFrameStates, input.i32CameraState) != 0) return kOk;
  apiLog("QEN_ZEPHYL_AddOneInputInfo::i32CameraState = %d is error!", input.i32CameraState);
  return kBadArgument;
}

Status storeCameraRecord(InstanceHandle& instance, const RawInfo& raw, const InputInfo& input) {
  apiLog("AllocOffScreenBySrc::Start CopyRawInfo");
  const Status result =
      CopyRawInfo(instance.m_RawInfo, &raw, input.nCurIndex, input.ImgNum,
                  input.InputImages[0].u32PixelArrayFormat, instance.m_bIsPureRAW);
  if (result != kOk) apiLog("CopyRawInfo error");
  return result;
}

Status addFrame(InstanceHandle* instance, const RawInfo* raw, const InputInfo* input) {
  if (!instance || !raw || !input) return kBadArgument;
  // Taken before the pipeline and burst pointers are read, since another export at work on the
  // instance could be replacing them.
  const CallHold call(instance->inCall);
  if (!call) return refuseOverlap("QEN_ZEPHYL_AddOneInputInfo");
  // The pipeline lives only from PreProcess to PostProcess, so a frame sent outside that span gets
  // kBadState.
  if (!instance->hAlgHandle || !instance->m_pInputInfo) return kBadState;
  // With an ImgNum of 5, indices 0 to 4 pass. An ImgNum of 0 or less fails here too, because no
  // index from 0 up lies below it.
  if (input->nCurIndex < 0 || input->nCurIndex >= input->ImgNum) {
    apiLog("nCurIndex = %d is error!", input->nCurIndex);
    return kBadArgument;
  }
  ZEPHYL_TRY(checkFrameCount(input->ImgNum));
  ZEPHYL_TRY(checkRawImage(input->InputImages[0]));
  ZEPHYL_TRY(checkCameraState(*input));
  apiLog("QEN_ZEPHYL_AddOneInputInfo::nCurIndex = %d, ImgNum = %d", input->nCurIndex,
         input->ImgNum);
  // Storing starts only after the last check, because it overwrites the slot and, in hard-copy
  // mode, frees the copy that was there.
  ZEPHYL_TRY(storeImage(*instance, *input));
  return storeCameraRecord(*instance, *raw, *input);
}

}  // namespace
}  // namespace zephyl

using namespace zephyl;

int64_t QEN_ZEPHYL_AddOneInputInfo(void* hHandle, const RawInfo* pRawInfo,
                                   const InputInfo* pInputInfo) {
  return runExport("QEN_ZEPHYL_AddOneInputInfo", [&] {
    // A null or placeholder handle becomes a null instance, which addFrame answers with
    // kBadArgument.
    return isBypassed() ? kOk : addFrame(instanceOf(hHandle), pRawInfo, pInputInfo);
  });
}

int64_t QEN_ZEPHYL_SetInputMode(void* hHandle, int32_t i32InputMode) {
  return runExport("QEN_ZEPHYL_SetInputMode", [&] {
    if (isBypassed()) return kOk;
    InstanceHandle* instance = instanceOf(hHandle);
    if (!instance) {
      apiLog("QEN_ZEPHYL_SetInputMode::hHandle == MNull");
      return kBadArgument;
    }
    // The mode is part of the settings that a capture works with, so it may not change while
    // another export is at work on the instance.
    const CallHold call(instance->inCall);
    if (!call) return refuseOverlap("QEN_ZEPHYL_SetInputMode");
    int32_t& mode = instance->m_duskW_param.input_mode;
    // No value is refused: 1 and 2 both select exposure mode, 0 and -1 the strict one.
    mode = i32InputMode > 0 ? QEN_ZEPHYL_INPUT_MODE_EXPOSURE : QEN_ZEPHYL_INPUT_MODE_STRICT;
    apiLog("QEN_ZEPHYL_SetInputMode::i32InputMode = %d, hMyHandle->m_duskW_param.input_mode = %d",
           i32InputMode, mode);
    return kOk;
  });
}
