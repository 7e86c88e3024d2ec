/*
 * Converts the camera records, images and face lists a caller passes into the structures the
 * pipeline works on. A RAW format code is looked up in one table of families, which yields its
 * depth, its Bayer pattern and the black level used where the camera gave none. CopyRawInfo
 * settles a frame's black levels and total gain, and the RAWImage conversion reads such a record
 * together with the image. That conversion assigns the whole output, so setColourMatrix has to
 * follow it. Pixels are not copied: the output points at the caller's plane.
 */
#include "api/records.h"

#include <algorithm>
#include <cstring>

#include "api/api_log.h"
#include "imgcore/numeric.h"

namespace zephyl {
namespace {

struct RawFamily {
  uint32_t firstCode;  // followed by the other three Bayer patterns
  uint16_t depth;
  int32_t defaultBlack;
};
constexpr RawFamily kRawFamilies[] = {{OVRA_PAF_RAW10, 10, 64},
                                      {OVRA_PAF_RAW12, 12, 256},
                                      {OVRA_PAF_RAW14, 14, 1024},
                                      {OVRA_PAF_RAW16, 16, 0}};

const RawFamily* findFamily(uint32_t rawFormat) {
  for (const RawFamily& family : kRawFamilies) {
    // The subtraction is unsigned, so a code below firstCode wraps to a huge value and fails the
    // same test that rejects codes past the last pattern.
    if (rawFormat - family.firstCode <= QBP_BGGR) return &family;
  }
  return nullptr;
}

}  // namespace

void SplitRawFormat(uint32_t rawFormat, uint16_t* depth, uint32_t* pattern) {
  if (const RawFamily* family = findFamily(rawFormat)) {
    *depth = family->depth;
    *pattern = rawFormat - family->firstCode;
  }
}

void fillDefaultBlackLevels(int32_t (&levels)[4], uint32_t rawFormat) {
  if (const RawFamily* family = findFamily(rawFormat)) {
    // In RAW10, levels of {0, 60, 0, 64} become {64, 60, 64, 64}. For RAW16 the default is itself
    // 0, so nothing changes.
    std::ranges::replace(levels, 0, family->defaultBlack);
  }
}

Status CopyRawInfo(RawInfo* records, const RawInfo* src, int32_t idx, int32_t imgNum,
                   uint32_t rawFormat, bool isPureRAW) {
  if (!records || !src || idx < 0 || idx >= imgNum) return kBadArgument;
  RawInfo& record = records[idx];
  record = *src;
  std::ranges::fill(record.reserved1, 0);  // the caller's own
  if (isPureRAW) fillDefaultBlackLevels(record.lBlackLevel, rawFormat);

  record.fTotalGain = record.fSensorGain * record.fIspGain;
  apiLog("CopyRawInfo::before::pDstRawInfo[%d].fTotalGain = %f", idx, record.fTotalGain);
  // A product this small is no usable gain, so the first frame's takes its place. For idx above 0
  // this reads records[0], which must have been stored before.
  if (record.fTotalGain < 0.001) {
    record.fTotalGain = records[0].fSensorGain * records[0].fIspGain;
    apiLog("CopyRawInfo::pDstRawInfo[%d].fTotalGain = %f", idx, record.fTotalGain);
  }
  return kOk;
}

Status QEN_VQ_RAWINFO_2_KVR_RAWImage(const OvraImage* img, int32_t ev, int32_t fd,
                                     uint32_t rawFormat, const RawInfo* raw, _tag_RAWImage* out) {
  if (!img || !raw) return kBadArgument;
  // Both values survive an unknown format code, which then gives a frame of depth 0 with the RGGB
  // pattern.
  uint16_t depth = 0;
  uint32_t pattern = QBP_RGGB;
  SplitRawFormat(rawFormat, &depth, &pattern);
  const BayerLayout layout(static_cast<int>(pattern));
  // The record's gains are indexed by position in the Bayer cell, which changes with the pattern.
  // Looking each channel up gives awb_gain the fixed order R, Gr, B, while the black levels keep
  // the record's order.
  const auto balance = [&](BayerChannel c) { return raw->fWbGains[layout.position(c)]; };
  const int32_t* black = raw->lBlackLevel;
  *out = {.data = img->ppu8Plane[0],
          .i32Width = img->i32Width,
          .i32Height = img->i32Height,
          .step = img->pi32Pitch[0],
          .depth = depth,
          .bayer = static_cast<BayerPattern>(pattern),
          .ev = static_cast<float>(ev),
          .sensorGain = raw->fSensorGain,
          .ispGain = raw->fIspGain,
          .totalGain = raw->fTotalGain,
          .adrcGain = raw->fAdrcGain,
          .shutter = raw->fShutter,
          .awb_gain = {balance(kBayerR), balance(kBayerGr), balance(kBayerB)},
          .black_level = {black[0], black[1], black[2], black[3]},
          .lux_index = raw->lLuxIndex,
          .fd = fd};
  return kOk;
}

Status convertSlot(const InputInfo& burst, int slot, const RawInfo& raw, _tag_RAWImage* out) {
  const OvraImage& image = burst.InputImages[slot];
  return QEN_VQ_RAWINFO_2_KVR_RAWImage(&image, saturateCast<int32_t>(burst.InputImagesEV[slot]),
                                       burst.i32InputFd[slot], image.u32PixelArrayFormat, &raw,
                                       out);
}

void setColourMatrix(const CameraInfo& camera, _tag_RAWImage& frame) {
  constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy_n(camera.pCCM ? camera.pCCM : kIdentity, std::size(kIdentity), frame.ccm);
}

void copyShadingTable(const RawInfo& raw, _tag_QEN_LenshadingTable& table) {
  // The memcpy below takes its length from the destination, so the two tables must agree in size
  // or it would read past the source or leave part of it behind.
  static_assert(sizeof table.flscTable == sizeof raw.fLensShadingTable);
  table.enable_lsc = raw.bEnableLSC;
  table.lsc_w = QEN_ZEPHYL_LSC_WIDTH;
  table.lsc_h = QEN_ZEPHYL_LSC_HEIGHT;
  std::memcpy(table.flscTable, raw.fLensShadingTable, sizeof table.flscTable);
}

bool fillEmptyShadingTable(_tag_QEN_LenshadingTable& table) {
  // The first gain alone decides. The negated comparison treats a NaN as a filled table and leaves
  // it for checkShadingTable to find.
  if (!(table.flscTable[0][0] < 0.1)) return false;
  for (auto& channel : table.flscTable) std::ranges::fill(channel, 1.0f);
  return true;
}

Status ConvertFaceInfo(const SrcFaceInfo* src, faceInfo* out) {
  const PerfTimer timer("ConvertFaceInfo");
  if (!src || !src->pFaceRects) {
    apiLog("ConvertFaceInfo::pSrcFaceInfo == MNull || pSrcFaceInfo->pFaceRects == MNull");
    return kOk;
  }
  apiLog("ConvertFaceInfo::pSrcFaceInfo->i32FaceNum = %d", src->i32FaceNum);
  // A count of -1 becomes 0 and copies nothing. The upper limit matches the arrays in FaceList,
  // which pFaceRects and i32FaceOrientation must have room for.
  out->lFaceNum = std::clamp<int32_t>(src->i32FaceNum, 0, QEN_ZEPHYL_MAX_FACES);
  std::copy_n(src->pFaceRects, out->lFaceNum, out->pFaceRects);
  std::fill_n(out->i32FaceOrientation, out->lFaceNum, src->i32FaceOrientation);
  return kOk;
}

}  // namespace zephyl
