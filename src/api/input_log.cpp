/*
 * Writes an instance's settings and frames to the exports' log through the level-gated apiLog, and
 * changes nothing it is given. Parameters and Init show the pipeline's settings; Run shows one
 * capture, from the instance through camera values, shading and the first face to the images. Run
 * needs at least one frame, because several values are read from frame 0 alone. The format strings
 * are matched to the field types by hand, so a field that changes type needs its specifier changed
 * too.
 */
#include "api/input_log.h"

namespace zephyl::Alg_Log {
namespace {

// Black levels are logged frame by frame; white balance, lux index and colour matrix come from
// frame 0 only.
void logCameraValues(const Frames& frames) {
  for (int i = 0; const _tag_RAWImage& frame : frames) {
    const int32_t* black = frame.black_level;
    // The counter advances inside the argument list, so it may appear there only once. apiLog is a
    // function, so the increment happens even with logging off; a macro that skipped its arguments
    // would stop the count.
    apiLog("Alg_Log::Run::RawInfo[%d].lBlackLevel[4]={%d, %d, %d, %d}", i++, black[0], black[1],
           black[2], black[3]);
  }
  const float* gain = frames[0].awb_gain;
  const float* m = frames[0].ccm;
  apiLog("Alg_Log::Run::RawInfo.fWbGains[3]={%f, %f, %f}", gain[0], gain[1], gain[2]);
  apiLog("Alg_Log::Run::RawInfo.lLuxIndex = %d\r\n", frames[0].lux_index);
  apiLog("Alg_Log::Run::RawInfo.ccm[%f, %f, %f, %f, %f, %f, %f, %f, %f]", m[0], m[1], m[2], m[3],
         m[4], m[5], m[6], m[7], m[8]);
}

void logShading(const _tag_QEN_LenshadingTable& lsc) {
  apiLog("Alg_Log::Run::RawInfo.bEnableLSC = %ld", lsc.enable_lsc);
  apiLog("Alg_Log::Run::RawInfo.lsc_w = %d", lsc.lsc_w);
  apiLog("Alg_Log::Run::RawInfo.lsc_h = %d", lsc.lsc_h);
  // A disabled table ends after its size, and its entries are not read.
  if (!lsc.enable_lsc) return;
  apiLog("Alg_Log::Run::RawInfo->fLscTable[0][0] = %f", lsc.flscTable[0][0]);
  // A fixed index that does not depend on lsc_w or lsc_h, so flscTable must keep at least 4 rows
  // of 201 entries.
  apiLog("Alg_Log::Run::RawInfo->fLscTable[3][200] = %f", lsc.flscTable[3][200]);
}

void logImages(const Frames& frames, const InputInfo& output) {
  // The whole record is passed in because the descriptor logged below lies beside the image, not
  // in it.
  const OvraImage& out = output.InputImages[0];
  apiLog(
      "Alg_Log::Run::ImgRawOut::i32Width = %d, i32Height = %d, i32Pitch[0] = %d, i32Pitch[0] = %d, "
      "format = %d, ppu8Plane[0] = %p, fd = %d \r\n",
      out.i32Width, out.i32Height, out.pi32Pitch[0], out.pi32Pitch[1], out.u32PixelArrayFormat,
      out.ppu8Plane[0], output.i32InputFd[0]);
  for (int i = 0; const _tag_RAWImage& f : frames) {
    apiLog(
        "Alg_Log::Run::pInputRAWImage[%d]# i32Width = %d, i32Height = %d, step = %d, depth = %d, "
        "bayer = %d, data = %p, fd = %d, blacklevel_0=%d",
        i++, f.i32Width, f.i32Height, f.step, f.depth, f.bayer, f.data, f.fd, f.black_level[0]);
  }
  apiLog("\r\n");
  // A second pass, so the exposures of the burst stand together: 5 frames give five lines of
  // geometry, then five of gains and shutter.
  for (int i = 0; const _tag_RAWImage& f : frames) {
    apiLog(
        "Alg_Log::Run::Input[%d]# sensorGain = %.3f, ispGain = %.3f, totalGain = %f, "
        "shutter = %.3f, ev = %f",
        i++, f.sensorGain, f.ispGain, f.totalGain, f.shutter, f.ev);
  }
}

}  // namespace

void Parameters(const DUSKW_Param& p) {
  // Four entries are read below, so the array must not become shorter.
  const int32_t* model = p.ai_model_index_rgb;
  apiLog("hMyHandle->m_duskW_param.loglevel = %d", p.loglevel);
  apiLog("hMyHandle->m_duskW_param.use_hta_rgb = %d, ai_model_index_rgb[] = [%d, %d, %d, %d]",
         p.use_hta_rgb, model[0], model[1], model[2], model[3]);
  apiLog(
      "hMyHandle->m_duskW_param.use_mfnr = %d, use_vantri = %ld, enable_bpc = %ld, "
      "enable_inputgic = %ld",
      p.use_mfnr, p.use_vantri, p.enable_bpc, p.enable_inputgic);
  apiLog("hMyHandle->m_duskW_param.enable_skyseg = %ld, enable_skygic = %ld, enable_skylum = %ld",
         p.enable_skyseg, p.enable_skygic, p.enable_skylum);
  apiLog("hMyHandle->m_duskW_param::cameraMode = %d, camerastate = %d", p.cameraMode,
         p.camerastate);
  apiLog(
      "hMyHandle->m_duskW_param::[enable_hvx = %ld, use_hta = %d, ai_work_mode = %d, "
      "ai_model_index = %d]",
      p.enable_hvx, p.use_hta, p.ai_work_mode, p.ai_model_index);
}

void Init(const DuskweaveHandle* pipeline, void* memoryManager, const DUSKW_Param& param) {
  // The manager and the pipeline are printed as addresses and not dereferenced, so either may be
  // null.
  apiLog("Alg_Log::Init::hMemMgr = %p", memoryManager);
  apiLog("Alg_Log::Init::hMemMgrExtern = MNull");
  apiLog("Alg_Log::Init::hExpHandle = %p", static_cast<const void*>(pipeline));
  apiLog("Alg_Log::Init::ai_work_mode = %d", param.ai_work_mode);
  apiLog("Alg_Log::Init::i32CameraState = %d", param.camerastate);
  apiLog("Alg_Log::Init::lCameraMode = %d", param.cameraMode);
  apiLog("Alg_Log::Init::i32Width = %d", param.width);
  apiLog("Alg_Log::Init::i32Height = %d", param.height);
  apiLog("Alg_Log::Init::platformType = %d", param.platformType);
}

void Run(const InstanceHandle& instance, const Frames& frames, const InputInfo& output,
         int32_t sceneMode) {
  // Shading and faces come from the instance's settings rather than from the frames, so they must
  // be in place there before this call.
  const DUSKW_Param& param = instance.m_duskW_param;
  apiLog("Alg_Log::Run::hMemMgr = %p", instance.hShareMemMgr);
  apiLog("Alg_Log::Run::hShareMemMgrExtern = MNull");
  apiLog("Alg_Log::Run::pExpHandle = %p\r\n", static_cast<void*>(instance.hAlgHandle));
  apiLog("Alg_Log::Run::i32ImgNum = %d", static_cast<int>(frames.size()));
  apiLog("Alg_Log::Run::input::i32CameraState = %d", instance.i32CameraState);
  apiLog("Alg_Log::Run::scendeMode = %d", sceneMode);
  apiLog("Alg_Log::Run::angle = %d\r\n", frames[0].angle);
  logCameraValues(frames);
  logShading(param.lsc_table);
  // The rectangles are read only for a count above 0, so the pointer need not be valid without
  // faces. The first face alone is logged, in the order top, bottom, left, right.
  if (param.vqFaceInfo.lFaceNum > 0) {
    const OvraRect& face = param.vqFaceInfo.pFaceRects[0];
    apiLog("Alg_Log::Run::pFaceInfo->pFaceRects[0]=[%d, %d, %d, %d]", face.top, face.bottom,
           face.left, face.right);
  }
  apiLog("\r\n");
  logImages(frames, output);
}

}  // namespace zephyl::Alg_Log
