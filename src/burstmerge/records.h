// The burst merge library's own records: the handle behind the interface, the levels that the
// resampler reads, and the small types that the alignment and the merge pass between them.
#pragma once

#include <array>
#include <cstdint>

#include "burstmerge/helvar.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct Tracker;

// Black levels, white balance and gains as the resampler reads them.
struct HelvarRawLevels {
  std::array<uint32_t, 4> black = {};
  std::array<int32_t, 4> gainQ10 = {1024, 1024, 1024, 1024};  // by position
  std::array<uint32_t, 4> unused = {};
  float digitalGain = 1;
  float extraGain = 1;
};

// A 3 x 3 mapping from base-frame cells to a frame's cells, row by row.
struct HelvarHomography {
  std::array<float, 9> h = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

class HelvarFrameGate;

struct HelvarHandle {
  std::array<OvraImage*, kHelvarMaxFrames> pLowRes = {};  // alignment copies, owned
  std::array<const OvraImage*, kHelvarMaxFrames> pInput = {};
  std::array<OvraImage*, 3> pFusionImg = {};  // reference, correction and change mask
  int32_t i32FrameNum = 0;
  int32_t i32Width = 0;
  int32_t i32Height = 0;
  int32_t i32LowWidth = 0;
  int32_t i32LowHeight = 0;
  int32_t i32Scale = 4;
  uint32_t u32Mode = 0;
  HelvarRawLevels stLevels;
  HelvarParam stParam = {};
  Tracker* pFeatures = nullptr;
  std::array<HelvarHomography, kHelvarMaxFrames> stWarp = {};
  uint16_t u16BaseIndex = 0;
  uint32_t u32NoiseLevel = 0;
  uint32_t u32Platform = 0;
  OvraImage* pLowResResult = nullptr;
  int32_t i32SyncMode = kHelvarDirect;
  uint64_t u64SyncArg = 0;
  int32_t gateCount = 0;
  std::array<HelvarFrameGate*, kHelvarMaxFrames> pFrameGate = {};
  OvraRect rtValid = {};
  int32_t Error_HVX = 0;
  // What the last alignment was made for; a merge of other frames has no warps to use.
  int32_t alignedFrames = 0;
  uint32_t alignedFormat = 0;
  bool blackLevelsAtMergeScale = false;
};

// What the driver hands the tile merge, from the caller's parameters.
struct HelvarMergeParam {
  std::array<uint32_t, 4> passThrough;
  std::array<uint32_t, 4> blackLevel;
  std::array<float, 4> wbGain;
  float sensorGain;
  float ispGain;
  float extraGain;
  uint32_t zero0;
  float shutter;
  int32_t luxIndex;
  int32_t passThrough17;
  uint32_t zero1;
};

// The capture's noise, as the merge reads it.
struct HelvarNoiseParams {
  int32_t filterMode;   // 0, 1 or 2, from the total gain: the pre-filter of the comparison
  int32_t supportBase;  // 32 to 100
  int32_t thirdLevel;   // 10 to 50, not read by the merge
};

inline bool isHelvarRaw(uint32_t format) {
  const uint32_t family = (format - 1) & ~3u;
  return family == 0xD08 || family == 0xD10 || family == 0xD40 || family == 0xD20;
}

// 10, 12, 14 or 16 significant bits; 10 for codes outside the RAW families.
inline int helvarRawBits(uint32_t format) {
  switch ((format - 1) & ~3u) {
    case 0xD40:
      return 14;
    case 0xD10:
      return 12;
    case 0xD20:
      return 16;
    default:
      return 10;
  }
}

// Whether the greens of a cell lie on its diagonal (GRBG, GBRG) rather than across it.
inline bool greensOnDiagonal(uint32_t format) {
  const uint32_t k = (format - 1) & 3u;
  return k == 1 || k == 2;
}

}  // namespace zephyl
