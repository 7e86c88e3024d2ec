// The exports that name a burst's base frame.
#include "api/instance.h"
#include "api/records.h"
#include "api/validation.h"
#include "pipeline/duskweave.h"

using namespace zephyl;

// The bypass check comes first, so kUnsupported is seen only in normal operation.
int64_t QEN_ZEPHYL_GetBaseFrameIndex() {
  return runExport("QEN_ZEPHYL_GetBaseFrameIndex", [] {
    if (isBypassed()) return kOk;
    apiLog("This version not support the API");
    return kUnsupported;
  });
}

namespace zephyl {
namespace {

constexpr const char* kName = "QEN_ZEPHYL_GetBaseFrameIndexV3";

// The records of the call alone: black levels and total gains as the caller gives them.
Status convertBurst(const InputInfo& input, const RawInfo* raws, Frames& frames) {
  // Checked first because the count bounds the indexing below. The record list carries no length
  // of its own, so the caller must supply ImgNum entries.
  ZEPHYL_TRY(checkFrameCount(input.ImgNum));
  // The images are checked in a loop of their own, so no frame is converted from a burst that is
  // then refused.
  for (int i = 0; i < input.ImgNum; ++i) ZEPHYL_TRY(checkRawImage(input.InputImages[i]));
  Status result = kOk;
  // convertSlot writes through a pointer to an existing element, so the list gets its full length
  // beforehand.
  frames.resize(input.ImgNum);
  for (int i = 0; i < input.ImgNum; ++i) result = convertSlot(input, i, raws[i], &frames[i]);
  apiLog("%s::QEN_HDR_RAWINFO_2_KVR_RAWImage::nRet = %ld", kName, long{result});
  return result;
}

}  // namespace
}  // namespace zephyl

int64_t QEN_ZEPHYL_GetBaseFrameIndexV3(const InputInfo* pInputInfo, const RawInfo* pRawInfoList,
                                       const SrcFaceInfo* pFaceInfo, int32_t sceneMode,
                                       int32_t i32InputMode, int32_t* pi32RefIndex,
                                       int32_t cameraFocus, int32_t cameraMode, int32_t cameraState,
                                       int32_t* nDeleteNumber, void* deleteInputList,
                                       void* pGRFAlgParam) {
  return runExport(kName, [&]() -> Status {
    if (isBypassed()) {
      // No burst is read in bypass. The caller gets -2, which cannot be mistaken for an index,
      // provided it passed a place for it.
      if (pi32RefIndex) *pi32RefIndex = -2;
      return kOk;
    }
    if (!pInputInfo || !pRawInfoList) {
      apiLog("%s::pInputInfo == MNull || pRawInfoList == MNull", kName);
      return kBadArgument;
    }
    if (!pFaceInfo || !pi32RefIndex) {
      apiLog("%s::pFaceInfo == MNull || i32RefIndex == MNull", kName);
      return kBadArgument;
    }
    apiLog("%s::sceneMode = %d, i32InputMode = %d", kName, sceneMode, i32InputMode);
    apiLog("%s::cameraFocus = %d, i32CameraState = %d, i32CameraMode = %d", kName, cameraFocus,
           cameraState, cameraMode);
    apiLog("%s::i32RefIndex = %p, nDeleteNumber = %p, deleteInputList = %p", kName,
           static_cast<void*>(pi32RefIndex), static_cast<void*>(nDeleteNumber), deleteInputList);
    apiLog("%s::pGRFAlgParam = %p", kName, pGRFAlgParam);
    // An empty burst ends here with kFailed, before checkFrameCount can judge the count.
    if (pInputInfo->ImgNum < 1) return kFailed;

    Frames frames;
    ZEPHYL_TRY(convertBurst(*pInputInfo, pRawInfoList, frames));
    // Must outlive the call below, which receives a pointer into it.
    const FaceList faces(pFaceInfo);
    *pi32RefIndex = timeBlock("QEN_ZEPHYL_GetBaseFrameIndexV3::Duskweave_RefIndex",
                              [&] { return Duskweave_RefIndex(&frames, &faces.info); });
    apiLog("%s::Duskweave_RefIndex, i32RefIndex = %d, ", kName, *pi32RefIndex);
    // No frame is proposed for deletion: the count is set to 0 if asked for, and deleteInputList
    // is only logged.
    if (nDeleteNumber) *nDeleteNumber = 0;
    return kOk;
  });
}
