// From the caller's records to the pipeline's.
#pragma once

#include <cstddef>

#include "imgcore/status.h"
#include "runstate/frame.h"

// Callers are built apart from the library, so these layouts never change.
static_assert(sizeof(InputInfo) == 1456);
static_assert(offsetof(InputInfo, InputImages) == 16);
static_assert(offsetof(InputInfo, InputImagesEV) == 1296);
static_assert(offsetof(InputInfo, i32InputFd) == 1376);
static_assert(sizeof(RawInfo) == 16568);
static_assert(offsetof(RawInfo, reserved2) == 84);
static_assert(offsetof(RawInfo, lBlackLevel) == 100);
static_assert(offsetof(RawInfo, fShutter) == 132);
static_assert(offsetof(RawInfo, bEnableLSC) == 160);
static_assert(offsetof(RawInfo, fLensShadingTable) == 184);
static_assert(offsetof(SrcFaceInfo, pFaceRects) == 8);
static_assert(offsetof(SrcFaceInfo, i32FaceOrientation) == 16);
static_assert(sizeof(OuterEffectParam) == 60);
static_assert(offsetof(OuterEffectParam, lBrightness) == 12);
static_assert(offsetof(ProcessUserData, lreserved1) == 16);

namespace zephyl {

// Leaves both as they are for a code that is not a RAW format.
void SplitRawFormat(uint32_t rawFormat, uint16_t* depth, uint32_t* pattern);

// Replaces each black level of 0 by the usual one of the format's depth.
void fillDefaultBlackLevels(int32_t (&levels)[4], uint32_t rawFormat);

// Stores a frame's camera record as records[idx], with its total gain worked out afresh.
Status CopyRawInfo(RawInfo* records, const RawInfo* src, int32_t idx, int32_t imgNum,
                   uint32_t rawFormat, bool isPureRAW);

// Fills all but the colour matrix and the angle.
Status QEN_VQ_RAWINFO_2_KVR_RAWImage(const OvraImage* img, int32_t ev, int32_t fd,
                                     uint32_t rawFormat, const RawInfo* raw, _tag_RAWImage* out);

// The same for one slot of a burst record.
Status convertSlot(const InputInfo& burst, int slot, const RawInfo& raw, _tag_RAWImage* out);

// The identity when the camera has none.
void setColourMatrix(const CameraInfo& camera, _tag_RAWImage& frame);

void copyShadingTable(const RawInfo& raw, _tag_QEN_LenshadingTable& table);
// Makes every gain 1 if the camera left the table empty, and tells whether it did.
bool fillEmptyShadingTable(_tag_QEN_LenshadingTable& table);

// Takes the first four faces. Without a record or its rectangles, `out` stays as it is.
Status ConvertFaceInfo(const SrcFaceInfo* src, faceInfo* out);

// A face list with the room for its faces.
class FaceList {
 public:
  explicit FaceList(const SrcFaceInfo* source) { ConvertFaceInfo(source, &info); }
  FaceList(const FaceList&) = delete;
  FaceList& operator=(const FaceList&) = delete;

  OvraRect rects[QEN_ZEPHYL_MAX_FACES] = {};
  int32_t orientations[QEN_ZEPHYL_MAX_FACES] = {};
  faceInfo info{0, rects, orientations};
};

}  // namespace zephyl
