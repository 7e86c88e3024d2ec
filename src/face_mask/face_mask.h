// The face-mask module: from an image and its faces, an 8-bit mask whose face pixels (each face
// with a margin) are 255 and all others 0, with intermediate values along the contours. Each face
// is cut out, turned upright, segmented by the built-in network and merged back by maximum.
//
// Call order: QVSL_Create, QVSL_VisalorExtract any number of times, QVSL_Release. A handle serves
// one thread at a time.
#pragma once

#include <cstdint>

#include "face_mask/mask.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct WorkerPool;

inline constexpr int kFacePoints = 122;  // points a face must carry

struct QvslPointSet {
  const int32_t* pptPoints;  // (x, y) pairs in source pixels
  int64_t lPointNum;
};

struct QvslFaceList {
  const QvslRect* prcFaces;  // source pixels
  const int64_t* plAngles;   // roll in degrees; negative counts as 0
  const QvslPointSet* pPointSets;
  int64_t lFaceNum;  // 0 or less: no face
};

struct QvslHandle {
  void* hMemMgr;
  WorkerPool* hWorkerPool;  // given no work: it keeps the processors online for the handle's life
  float afTuning[15];
  float afTuning2[4];
  int32_t lTuning1;
  int32_t lTuning2;
  float fTuning3;
  QvslMask mskCache;    // the skin mask kept between temporal calls
  int64_t lSkinFactor;  // its reduction factor
};

// Entry-point results besides the library's.
inline constexpr QvslResult kQvslMissingArgument = 2;
inline constexpr QvslResult kQvslNoHandle = 4;

QvslResult QVSL_Create(void* hMemMgr, QvslHandle** phHandle);
void QVSL_Release(QvslHandle* h);
const ComponentVersion* QVSL_GetVersion();
const ComponentVersion* QVSL_GetBaseVersion();

// `mask` is 8-bit gray; it may differ in size from `src`, the boxes are mapped by their relative
// position. Sources: BGR, YUYV, planar 4:2:0 and the two semi-planar 4:2:0 layouts.
QvslResult QVSL_VisalorExtract(QvslHandle* h, const OvraImage* src, const QvslFaceList* faces,
                               OvraImage* mask, void* reserved1, void* reserved2);

QvslImage QVSL_TransOVRAToInterImg(const OvraImage* d);
OvraImage QVSL_TransInterImgToOVRA(const QvslImage* r);
QvslMask QVSL_TransOVRAToMask(const OvraImage* d);
QvslResult QVSL_ImgColorConvert(void* hMemMgr, const QvslImage* src, QvslImage* dst);

// Bytes of the largest block up to 5 MiB that the manager can give, in steps of 256 KiB.
int64_t QVSL_ProbeMemory(void* hMemMgr);

// The network on one upright 384 x 384 B, G, R patch: 255 where the face scores at least the
// background, then only the large components.
inline constexpr int kPatchSide = 384;
QvslResult SegmentFace(void* hMemMgr, WorkerPool* pool, const QvslImage* patch, QvslMask* mask);
QvslResult RunFaceNet(void* hMemMgr, WorkerPool* pool, const QvslImage* patch, QvslMask* mask);
// The two score planes of the built-in network for a patch of rows `line` bytes apart.
int32_t qenvslr_MaskNetForward(void* reserved, WorkerPool* pool, const uint8_t* patch, int32_t line,
                               float* out);

}  // namespace zephyl
