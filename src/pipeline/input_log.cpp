/*
 * Logs everything a capture starts from, at kLogCalls: the work buffer and handle, the parameter
 * block, each input frame and the output image. param_log checks the frame size and the output
 * pointer first, then passes the parameter block to logParameters and the camera's values to
 * logCameraValues. Nothing is modified. Frames are read by index up to `fnum`, so at least that
 * many must be held.
 */
#include "pipeline/input_log.h"

#include "runstate/log.h"

namespace zephyl {
namespace {

// The table is indexed only after isBayerPattern accepts the value. Any other is reported as a bad
// argument and then shown as QBP_RGGB, so that name in the log may also stand for a refused value.
const char* patternName(int pattern) {
  constexpr const char* kNames[] = {"QBP_RGGB", "QBP_GRBG", "QBP_GBRG", "QBP_BGGR"};
  if (isBayerPattern(pattern)) return kNames[pattern];
  ZEPHYL_LOG_BAD_ARGUMENT("wrong input bayer format");
  return kNames[QBP_RGGB];
}

void logParameters(const DUSKW_Param& param) {
  const _tag_QEN_LenshadingTable& lsc = param.lsc_table;
  logAt(kLogCalls, "log_level=%d,faceNum=%d,enable_lsc=%d", param.loglevel,
        param.vqFaceInfo.lFaceNum, static_cast<int>(lsc.enable_lsc));
  if (lsc.enable_lsc) {
    logAt(kLogCalls, "lsc_w=%d,lsc_h=%d,table[0~3][0]={%.6f,%.6f,%.6f,%.6f}", lsc.lsc_w, lsc.lsc_h,
          lsc.flscTable[0][0], lsc.flscTable[1][0], lsc.flscTable[2][0], lsc.flscTable[3][0]);
  }
  // The rectangles are read only when the count is positive, and just the first one is logged.
  if (param.vqFaceInfo.lFaceNum > 0) {
    const OvraRect& face = param.vqFaceInfo.pFaceRects[0];
    logAt(kLogCalls, "face rect=[%d,%d,%d,%d]", face.left, face.top, face.right, face.bottom);
  }
}

void logCameraValues(const Frames& frames, int fnum) {
  // One loop for each group of values keeps the lines of all frames together, so they can be
  // compared down a column.
  for (int i = 0; i < fnum; ++i) {
    const _tag_RAWImage& f = frames[i];
    logAt(kLogCalls,
          "Input[%02d]# sensorGain=%5.2f,ispGain=%3.1f,totalGain=%6.2f,ev=%5.1f,shutter=%4.1f", i,
          f.sensorGain, f.ispGain, f.totalGain, f.ev, f.shutter);
  }
  for (int i = 0; i < fnum; ++i) {
    const float* gain = frames[i].awb_gain;
    const int32_t* black = frames[i].black_level;
    logAt(kLogCalls, "Input[%02d]# awb_gain={%.6f,%.6f,%.6f},black_level={%d,%d,%d,%d}", i, gain[0],
          gain[1], gain[2], black[0], black[1], black[2], black[3]);
  }
  for (int i = 0; i < fnum; ++i) {
    const float* m = frames[i].ccm;
    logAt(kLogCalls, "Input[%02d]# ccm={%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f}", i, m[0],
          m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  }
}

}  // namespace

void param_log(void* hMemMgr, DuskweaveHandle* handle, const Frames& frames, int fnum,
               const DUSKW_Param* pDwaram, const OvraImage* pImgOut) {
  // Needs at least one frame, even when `fnum` is 0.
  const auto [width, height] = frames[0].size();
  ZVK_ASSERT(pDwaram->width == width && pDwaram->height == height);
  ZVK_ASSERT_AS(pImgOut != nullptr, "pImgOut != __null");

  const FunctionLog function("param_log");
  logAt(kLogCalls, "input size=%d,fnum=%d", static_cast<int>(frames.size()), fnum);
  logAt(kLogCalls, "work_buffer=%p,handle=%p", hMemMgr, static_cast<void*>(handle));
  logParameters(*pDwaram);
  for (int i = 0; i < fnum; ++i) {
    const _tag_RAWImage& f = frames[i];
    logAt(kLogCalls, "Input[%02d]# width=%d,height=%d,step=%d,ppu8plane[0]=%p,bayer=%s,depth=%d", i,
          f.i32Width, f.i32Height, f.step, f.data, patternName(f.bayer), f.depth);
  }
  logAt(kLogCalls, "Output   # width=%d,height=%d,step=%d,ppu8plane[0]=%p", pImgOut->i32Width,
        pImgOut->i32Height, pImgOut->pi32Pitch[0], pImgOut->ppu8Plane[0]);
  logAt(kLogCalls, "%s", "");
  logCameraValues(frames, fnum);
}

}  // namespace zephyl
