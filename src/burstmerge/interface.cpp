// The library's plain functions around its handle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "burstmerge/align.h"
#include "burstmerge/driver.h"
#include "burstmerge/helvar.h"
#include "burstmerge/images.h"
#include "burstmerge/records.h"
#include "burstmerge/threads.h"
#include "imgcore/numeric.h"
#include "platform/base_memory.h"
#include "raw/tracker.h"

namespace zephyl {
namespace {

constexpr int kMostAlignedFrames = kMaxTrackedFrames;
// The public header states the limit as its own number; this stops the build if the tracker's
// limit moves away from it.
static_assert(kHelvarMaxAlignedFrames == kMostAlignedFrames);

// Walks the whole array, not just gateCount entries, because SetFrameSyncMode also calls it when
// only some gates exist and the count is still 0. No other thread may be opening or waiting at a
// gate meanwhile.
void HelvarReleaseFrameSync(HelvarHandle& h) {
  for (HelvarFrameGate*& gate : h.pFrameGate) {
    delete gate;
    gate = nullptr;
  }
  h.gateCount = 0;
}

// The feature set and the first two fusion images.
void HelvarReleaseAlignData(void* memory, HelvarHandle& h) {
  HelvarFreeFeatures(memory, h.pFeatures);
  h.pFeatures = nullptr;
  HelvarOffScreenFree(&h.pFusionImg[0], memory);
  HelvarOffScreenFree(&h.pFusionImg[1], memory);
}

// Every frame is compared with frame 0 and must hold at least one Bayer cell. An n of 0 would
// pass, so callers test n first.
bool sameFrames(const OvraImage frames[], int n) {
  for (int i = 0; i < n; ++i) {
    const OvraImage& f = frames[i];
    if (!isHelvarRaw(f.u32PixelArrayFormat) || f.ppu8Plane[0] == nullptr ||
        f.u32PixelArrayFormat != frames[0].u32PixelArrayFormat ||
        f.i32Width != frames[0].i32Width || f.i32Height != frames[0].i32Height || f.i32Width < 2 ||
        f.i32Height < 2) {
      return false;
    }
  }
  return true;
}

}  // namespace

const ComponentVersion* QHelvar_GetVersion() {
  static ComponentVersion version;
  // Each call refills and returns the same static record, so the caller must not free it.
  version = {1,
             0,
             12523,
             49,
             "Quendra_Helvar_1.0.12523.49",
             "06/10/2021",
             "Copyright the makers of this library. All rights reserved."};
  return &version;
}

Status QHelvar_HELVAR_Init(void* memory, uint32_t mode, HelvarHandle** out, uint32_t platform) {
  void* block = MMemAlloc(memory, sizeof(HelvarHandle));
  if (block == nullptr) return kOutOfMemory;
  // Constructed in place in the manager's memory, which is why Uninit runs the destructor itself
  // and then calls MMemFree.
  auto* h = new (block) HelvarHandle;
  h->u32Mode = mode;
  h->u32Platform = platform;
  *out = h;
  return kOk;
}

Status QHelvar_SetFrameSyncMode(void* /*memory*/, HelvarHandle* handle, int32_t mode,
                                int32_t frameCount, uint64_t syncArg) {
  HelvarHandle& h = *handle;
  if (mode == kHelvarFrameSync) {
    h.u64SyncArg = syncArg;
    // Old gates are replaced, not reused, so calling this again before the next burst starts it
    // with closed ones. Other modes skip this block and leave existing gates alone.
    HelvarReleaseFrameSync(h);
    // A count of 25 becomes 20, and a negative one becomes 0.
    const int count = std::clamp(frameCount, 0, kHelvarMaxFrames);
    for (int i = 0; i < count; ++i) {
      h.pFrameGate[i] = HelvarFrameGate::create();
      if (h.pFrameGate[i] == nullptr) {
        HelvarReleaseFrameSync(h);
        return kOutOfMemory;
      }
    }
    // Set only once all gates exist; after a failure the count is 0 and the sync mode keeps its
    // earlier value.
    h.gateCount = count;
  }
  h.i32SyncMode = mode;
  return kOk;
}

Status QHelvar_OpenFrameGate(void* /*memory*/, HelvarHandle* handle, int32_t frameIndex) {
  if (handle == nullptr || frameIndex < 0 || frameIndex >= handle->gateCount ||
      handle->pFrameGate[frameIndex] == nullptr) {
    return kBadArgument;
  }
  handle->pFrameGate[frameIndex]->open();
  return kOk;
}

Status QHelvar_SetParam(void* /*memory*/, HelvarHandle* handle, const HelvarParam* param) {
  HelvarHandle& h = *handle;
  h.stParam = *param;
  // The new black levels are in counts of the frames' depth again, whatever scale the previous
  // ones had been brought to.
  h.blackLevelsAtMergeScale = false;
  for (int p = 0; p < 4; ++p) {
    h.stLevels.black[p] = param->blackLevel[p];
    // Q10 gains: 2.0 becomes 2048 before the half for rounding is added.
    h.stLevels.gainQ10[p] =
        saturateCast<int32_t>(static_cast<double>(param->wbGain[p] * 1024.0f) + 0.5);
  }
  h.stLevels.digitalGain = param->ispGain;
  // Starts at 1; the caller's extraGain is kept in stParam only.
  h.stLevels.extraGain = 1.0f;
  return kOk;
}

Status QHelvar_ProcessFrames_MT(void* memory, HelvarHandle* handle, const OvraImage frames[],
                                int32_t n, uint64_t autoBase, int32_t maxCandidates,
                                const int32_t* pBaseIndex, int32_t /*reserved*/) {
  HelvarHandle& h = *handle;
  // Cleared before any check, so after a failure on any path QHelvar_RunHelvarImage refuses to
  // merge with an older alignment.
  h.alignedFrames = 0;
  if (frames == nullptr || n < 1 || n > kHelvarMaxFrames || !sameFrames(frames, n)) {
    return kBadArgument;
  }
  if (autoBase != 0) {
    // The candidate count is held within 1 to n: with 5 frames, 0 becomes 1 and 30 becomes 5.
    const auto chosen =
        HelvarSelectBaseFrame(memory, handle, frames, std::max(1, std::min(maxCandidates, n)));
    if (!chosen) return kOutOfMemory;
  } else {
    // The caller's index is read only without `autoBase`, so the pointer may be null otherwise.
    if (pBaseIndex == nullptr || *pBaseIndex < 0 || *pBaseIndex >= n) return kBadArgument;
    h.u16BaseIndex = static_cast<uint16_t>(*pBaseIndex);
  }
  // The tracker follows at most 16 frames.
  if (n > kMostAlignedFrames) return kOutOfMemory;
  // Setup has to succeed before the frames are aligned, and the frame count and format are
  // recorded only after both.
  ZEPHYL_TRY(HelvarAlignSetup(memory, handle, frames, n));
  ZEPHYL_TRY(HelvarAlignFrames(memory, handle, n));
  h.alignedFrames = n;
  h.alignedFormat = frames[0].u32PixelArrayFormat;
  return kOk;
}

Status QHelvar_RunHelvarImage(void* memory, HelvarHandle* handle, const OvraImage frames[],
                              int32_t n, int32_t extraFrame, int32_t toneMap, uint32_t noiseLevel,
                              OvraImage* out, OvraImage* outLow, HelvarRunTuning* tuning,
                              OvraRect* rect, void* valueA, void* valueB) {
  HelvarHandle& h = *handle;
  h.i32FrameNum = n;
  h.u32NoiseLevel = noiseLevel;
  // No frames counts as success, and neither `out` nor `rect` is written.
  if (n < 1) return kOk;
  // An extra exposure needs the reference, correction and change images that the exposure fusion
  // reads, and nothing here makes them.
  if (extraFrame != 0) return kBadArgument;
  // The merge needs the same frame count and format as the last successful alignment. The null and
  // size tests stand in this order because sameFrames reads frames[0].
  if (h.alignedFrames != n || frames == nullptr || !sameFrames(frames, n) ||
      frames[0].u32PixelArrayFormat != h.alignedFormat || out == nullptr || tuning == nullptr ||
      out->u32PixelArrayFormat != frames[0].u32PixelArrayFormat ||
      out->i32Width != frames[0].i32Width || out->i32Height != frames[0].i32Height) {
    return kBadArgument;
  }
  // The tone mapping knows the greens of the 10-bit formats only.
  if (toneMap != 0 && helvarRawBits(frames[0].u32PixelArrayFormat) != 10) return kBadArgument;
  // The flag lives in the handle, so one left from an earlier run would fail this one.
  h.Error_HVX = 0;
  Status r = HelvarRunBurstDenoise(memory, handle, frames, n, toneMap, out, tuning, valueA, valueB);
  // A failure flagged here replaces whatever the merge returned, even kOk.
  if (h.Error_HVX != 0) {
    r = kHelvarCentralBlockFailed;
    std::printf("FastBurstDenoise ret=%d\n", r);
  }
  // Tests for the support image rather than for r, so `outLow` and `rect` can be filled even when
  // an error is returned; without that image both stay as they were.
  if (h.pLowResResult != nullptr) {
    HelvarOffScreenCopy(outLow, h.pLowResResult);
    if (rect != nullptr) *rect = h.rtValid;
  }
  // Must follow the copy above. It runs on failure too, so the support image does not outlive the
  // call.
  HelvarOffScreenFree(&h.pLowResResult, memory);
  return r;
}

// Everything the handle points to goes first, since the pointers are lost with it. `memory` has to
// be the manager given to Init, as the handle's block came from there.
Status QHelvar_HELVAR_Uninit(void* memory, void* /*reserved*/, HelvarHandle* handle) {
  if (handle == nullptr) return kOutOfMemory;
  HelvarHandle& h = *handle;
  HelvarReleaseFrameSync(h);
  HelvarReleaseAlignData(memory, h);
  for (OvraImage*& copy : h.pLowRes) HelvarOffScreenFree(&copy, memory);
  HelvarOffScreenFree(&h.pLowResResult, memory);
  h.~HelvarHandle();
  MMemFree(memory, handle);
  return kOk;
}

}  // namespace zephyl
