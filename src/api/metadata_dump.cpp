#include "api/metadata_dump.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "api/records.h"
#include "platform/system_properties.h"
#include "platform/system_root.h"

namespace zephyl {
namespace {

struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};

std::string nextDumpPath(const OvraImage& frame) {
  static uint32_t counter = 1;
  const time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char path[160];
  std::snprintf(path, sizeof path, "/data/vendor/camera/%d%02d%02d%02d%02d%02d%04d_%dx%d.txt",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, counter++, frame.i32Width, frame.i32Height);
  return platform::systemPath(path);
}

void writeCameraValues(FILE* file, const InputInfo& burst, const RawInfo& raw, int index) {
  uint16_t depth = 0;
  uint32_t pattern = QBP_RGGB;
  SplitRawFormat(burst.InputImages[0].u32PixelArrayFormat, &depth, &pattern);
  const BayerLayout layout(static_cast<int>(pattern));

  std::fprintf(file, "redGain:%f\r\n", raw.fWbGains[layout.position(kBayerR)]);
  std::fprintf(file, "blueGain:%f\r\n", raw.fWbGains[layout.position(kBayerB)]);
  std::fprintf(file, "totalGain:%f\r\n", raw.fTotalGain);
  std::fprintf(file, "sensorGain:%f\r\n", raw.fSensorGain);
  std::fprintf(file, "ispGain:%f\r\n", raw.fIspGain);
  std::fprintf(file, "adrc_gain:%f\r\n", raw.fAdrcGain);
  std::fprintf(file, "EV[%d]:%f\r\n", index, burst.InputImagesEV[index]);
  std::fprintf(file, "bFlashUsed:%d\r\n", 0);
  // Readers of the file expect a matrix line, but the camera record has none.
  std::fputs("CCM:", file);
  for (int i = 0; i < 9; ++i) std::fprintf(file, "%f%s", 1.0, i < 8 ? ", " : "\r\n");
  std::fprintf(file, "shutter:%f\r\n", raw.fShutter);
  std::fprintf(file, "luxIndex:%d\r\n", raw.lLuxIndex);
  std::fprintf(file, "expIndex:%d\r\n", raw.lExpIndex);
  for (int i = 0; i < 4; ++i) std::fprintf(file, "blackLevel[%d]:%d\r\n", i, raw.lBlackLevel[i]);
}

// All of the caller's faces, not only the four that a capture uses.
void writeFaces(FILE* file, const SrcFaceInfo* faces) {
  const int count = faces && faces->pFaceRects ? std::max(faces->i32FaceNum, 0) : 0;
  std::fprintf(file, "face_cnt:%d\r\n", count);
  for (int i = 0; i < count; ++i) {
    const OvraRect& face = faces->pFaceRects[i];
    std::fprintf(file, "left:%d\r\ntop:%d\r\nright:%d\r\nbottom:%d\r\nrotation:%d\r\n", face.left,
                 face.top, face.right, face.bottom, faces->i32FaceOrientation);
  }
}

void writeShading(FILE* file, const RawInfo& raw) {
  constexpr const char* kChannelNames[] = {"R", "Gr", "Gb", "B"};
  std::fprintf(file, "\r\nbEnableLSC:%ld\r\n", raw.bEnableLSC);
  std::fprintf(file, "nLscChannelLength:%d\r\n", raw.nLscChannelLength[0]);
  std::fprintf(file, "i32LSCWidth:%d\r\n", QEN_ZEPHYL_LSC_WIDTH);
  std::fprintf(file, "i32LSCHeight:%d\r\n", QEN_ZEPHYL_LSC_HEIGHT);
  for (int c = 0; c < 4; ++c) {
    std::fprintf(file, " =======LSC Table %s=======\r\n", kChannelNames[c]);
    const int length = std::min<int>(raw.nLscChannelLength[c], QEN_ZEPHYL_LSC_CAPACITY);
    for (int i = 0; i < length; ++i) {
      if (i > 0) std::fputs(i % QEN_ZEPHYL_LSC_WIDTH == 0 ? ", \r\n" : ", ", file);
      std::fprintf(file, "%f", raw.fLensShadingTable[c][i]);
    }
    std::fputs("\r\n\r\n", file);
  }
}

void writeDump(FILE* file, const InstanceHandle& instance, const SrcFaceInfo* faces,
               int32_t sceneMode) {
  const InputInfo& burst = *instance.m_pInputInfo;
  std::fputs("Quendra NoxelleRaw Algorithm\r\n", file);
  for (int i = 0; i < burst.ImgNum; ++i) {
    if (i > 0) std::fputs("\r\n", file);
    std::fprintf(file, "[InputFrameIndex:%d]\r\n", i);
    writeCameraValues(file, burst, instance.m_RawInfo[i], i);
    std::fprintf(file, "scene_mode:%d\r\n", sceneMode);
    std::fprintf(file, "camera_state:%d\r\n", burst.i32CameraState);
    std::fprintf(file, "camera_mode:%d\r\n", instance.nCameraMode);
    std::fprintf(file, "raw_format:%d\r\n", burst.InputImages[0].u32PixelArrayFormat);
    writeFaces(file, faces);
  }
  if (instance.m_bIsPureRAW) writeShading(file, instance.m_RawInfo[0]);
}

}  // namespace

std::string_view builtInDumpCode() { return ZEPHYL_DUMP_CODE; }

Status SaveRawInfo(const InstanceHandle* instance, const SrcFaceInfo* pFaceInfo, int32_t sceneMode,
                   std::string_view enablingCode) {
  const PerfTimer timer("SaveRawInfo");
  if (!instance || !instance->m_pInputInfo) return kBadArgument;
  const bool enabled =
      !enablingCode.empty() &&
      platform::systemProperty("persist.vendor.quendra.zephyl.dumprawinfo") == enablingCode;
  apiLog("SaveRawInfo::%s", enabled ? "enabled" : "not enabled");  // never the code itself
  if (!enabled) return kOk;

  const std::string path = nextDumpPath(instance->m_pInputInfo->InputImages[0]);
  const std::unique_ptr<FILE, CloseFile> file(std::fopen(path.c_str(), "wb"));
  if (file) writeDump(file.get(), *instance, pFaceInfo, sceneMode);
  return kOk;
}

}  // namespace zephyl
