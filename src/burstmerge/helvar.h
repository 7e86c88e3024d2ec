// The burst merge library: aligns a burst of RAW frames and merges it into one frame of low noise.
// It also sharpens single RAW frames.
//
//   QHelvar_HELVAR_Init(memory, kHelvarNightMode, &handle, platform);
//   QHelvar_SetFrameSyncMode(memory, handle, kHelvarDirect, n, 0);
//   QHelvar_SetParam(memory, handle, &param);
//   QHelvar_ProcessFrames_MT(memory, handle, frames, n, 0, 3, &baseIndex, 1);
//   QHelvar_RunHelvarImage(memory, handle, frames, n, 0, 0, 80, &out, &outLow, &tuning, &rect,
//                          nullptr, nullptr);
//   QHelvar_HELVAR_Uninit(memory, nullptr, handle);
//
// `memory` is a manager of the base library, or null for the heap. One thread drives a handle, and
// every call has joined its own threads when it returns. Positions in a Bayer cell count 0 top
// left, 1 top right, 2 bottom left, 3 bottom right.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgcore/ovra_image.h"
#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct faceInfo;
struct HelvarHandle;

inline constexpr uint32_t kHelvarNightMode = 0x1002;

// The handle has room for 20 frames, of which the alignment follows at most 16.
inline constexpr int kHelvarMaxFrames = 20;
inline constexpr int kHelvarMaxAlignedFrames = 16;

inline constexpr Status kHelvarThreadNotStarted = 8193;
inline constexpr Status kHelvarCentralBlockFailed = -999;

enum HelvarSyncMode : int32_t {
  kHelvarDirect = 0,     // all frames are in place when the merge starts
  kHelvarFrameSync = 1,  // the merge waits at each frame's gate, and works on those that are open
};

// What the camera says of the burst.
struct HelvarParam {
  uint32_t unused0;
  uint32_t passThrough[4];
  uint32_t blackLevel[4];  // by position, in counts of the frames' depth
  float wbGain[4];         // by position
  float shutter;
  float sensorGain;
  float ispGain;
  int32_t luxIndex;
  int32_t passThrough17;
  float extraGain;
  uint32_t unused19;
};
static_assert(sizeof(HelvarParam) == 80);
static_assert(offsetof(HelvarParam, blackLevel) == 20 && offsetof(HelvarParam, extraGain) == 72);

struct HelvarRunTuning {
  // These five and faceList serve the tone mapping only.
  int32_t highlightCurve;  // above 0 lifts the upper tones
  int32_t blackOffset;     // raises the black point, by 4 of 4095 for each unit
  int32_t gammaCurve;      // percent
  int32_t whiteCut;        // percent by which the white point is lowered
  int32_t midContrast;     // written by the tone mapping
  int32_t unused5[5];
  float mergeStrength;  // 1.0 to 1.5; the higher, the more blocks are also smoothed spatially
  int32_t unused11;
  const faceInfo* faceList;  // null means no faces
  int32_t noiseTableIndex;   // 0 to 20: grey levels of difference between frames that are noise
  int32_t unused15;
  uint64_t mergeOption;  // not 0: the central tiles get a worker of their own
};
static_assert(sizeof(HelvarRunTuning) == 72);
static_assert(offsetof(HelvarRunTuning, mergeStrength) == 40);
static_assert(offsetof(HelvarRunTuning, faceList) == 48);
static_assert(offsetof(HelvarRunTuning, noiseTableIndex) == 56);

const ComponentVersion* QHelvar_GetVersion();

// Whether the merge's tile grid covers frames of this size; QHelvar_RunHelvarImage refuses those it
// does not. Not monotonic in small sizes; from 730 x 730 on, every size fits.
bool HelvarMergeFits(int width, int height);

// kOutOfMemory leaves *out as it is.
Status QHelvar_HELVAR_Init(void* memory, uint32_t mode, HelvarHandle** out, uint32_t platform);

// kHelvarFrameSync gives each of `frameCount` frames a closed gate.
Status QHelvar_SetFrameSyncMode(void* memory, HelvarHandle* handle, int32_t mode,
                                int32_t frameCount, uint64_t syncArg);

// Declares a frame's samples to be in place. Any thread may call it, also during a merge.
// kBadArgument for a frame without a gate.
Status QHelvar_OpenFrameGate(void* memory, HelvarHandle* handle, int32_t frameIndex);

Status QHelvar_SetParam(void* memory, HelvarHandle* handle, const HelvarParam* param);

// Chooses the base frame and aligns the others to it. The base is *pBaseIndex or, with `autoBase`,
// the sharpest of the first `maxCandidates`. A frame that cannot be aligned is taken as it lies.
// kBadArgument unless there are 1 to 20 RAW frames of one size and format with the base among
// them; kOutOfMemory, also for more than 16 frames.
Status QHelvar_ProcessFrames_MT(void* memory, HelvarHandle* handle, const OvraImage frames[],
                                int32_t n, uint64_t autoBase, int32_t maxCandidates,
                                const int32_t* pBaseIndex, int32_t reserved);

// Merges the frames that were just aligned into `out`, of their size and format. `outLow` (same
// format, a quarter of each side; may be null) receives how well each 4 x 4 block was supported,
// from 0 to 255, and `rect` the part of `out` that every frame covers.
//
// `noiseLevel` sets how unlike the base a frame may look and still count. `toneMap` (10-bit frames
// only) also tone-maps the result. kBadArgument without a successful alignment, for frames too
// small for the tile grid (730 x 730 always suffices) and when `extraFrame` is set.
Status QHelvar_RunHelvarImage(void* memory, HelvarHandle* handle, const OvraImage frames[],
                              int32_t n, int32_t extraFrame, int32_t toneMap, uint32_t noiseLevel,
                              OvraImage* out, OvraImage* outLow, HelvarRunTuning* tuning,
                              OvraRect* rect, void* valueA, void* valueB);

// kOutOfMemory for a null handle.
Status QHelvar_HELVAR_Uninit(void* memory, void* reserved, HelvarHandle* handle);

// An unsharp mask on each colour of a RAW frame, into another image of its size and format.
//
//   strength1, strength2  for faint and for strong detail; `selector` (at most 128) is the level of
//                         activity at which the one has given way to the other
//   gains, black, white   by position, the levels at 12 bits (white at most 4095)
//   toneAmount, toneSlope how much brighter the frame will be shown, in percent
//   flatLevel             above 0, takes the colour out of the darkest cells
//   regionSwitch          not 0: gentler on faint detail towards the frame's borders
//
// On kBadArgument and kOutOfMemory nothing is written.
Status QHelvar_RawSharpen(void* memory, const OvraImage* src, OvraImage* dst, int32_t strength1,
                          int32_t strength2, int32_t selector, const float gains[4],
                          const uint32_t black[4], float digitalGain, const uint32_t white[4],
                          int32_t toneAmount, int32_t toneSlope, int32_t reserved,
                          int32_t flatLevel, int32_t regionSwitch);

}  // namespace zephyl
