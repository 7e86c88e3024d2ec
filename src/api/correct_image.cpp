// The export that develops one frame.
#include <cstring>

#include "api/instance.h"
#include "api/records.h"
#include "api/validation.h"
#include "imgcore/ovra_image.h"
#include "pipeline/single_frame.h"

namespace zephyl {
namespace {

// Bypass shows the mosaic itself as a grey picture. It reads no format, and takes any pitch.
Status copyMosaic(const InputInfo* pInputInfo, const InputInfo* pResultInfo) {
  constexpr uint16_t kNeutralChroma = 512;
  apiLog("QEN_ZEPHYL_CorrectImage::ByPass");
  if (!pInputInfo || !pResultInfo) return refuse("bypass needs an input and an output");
  const OvraImage& input = pInputInfo->InputImages[0];
  const OvraImage& output = pResultInfo->InputImages[0];
  // The input's size becomes the size demanded of the output, so it has to pass its own check
  // first.
  ZEPHYL_TRY(checkFrameSize({input.i32Width, input.i32Height}));
  ZEPHYL_TRY(checkOutputImage(output, {input.i32Width, input.i32Height}));
  if (!input.ppu8Plane[0]) return refuse("the RAW plane is null");
  // Whole input rows are copied, padding included, so a row must fit the output's pitch. 5000
  // bytes into a pitch of 8000 pass and leave the last 3000 of the row untouched. A negative pitch
  // would turn into a huge length in memmove.
  if (input.pi32Pitch[0] <= 0 || input.pi32Pitch[0] > output.pi32Pitch[0]) {
    return refuse("rows of %d bytes do not fit an output pitch of %d", input.pi32Pitch[0],
                  output.pi32Pitch[0]);
  }

  for (int y = 0; y < input.i32Height; ++y) {
    // Unlike memcpy, memmove also holds when the two rows overlap, as they may if input and output
    // share a buffer.
    std::memmove(planeRow(output, 0, y), planeRow(input, 0, y), input.pi32Pitch[0]);
  }
  // There is one chroma row for two luma rows, with i32Width samples of 16 bits: 4000 x 3000 gives
  // 1500 rows of 8000 bytes. A single value throughout leaves the picture without colour.
  for (int y = 0; y < input.i32Height / 2; ++y) {
    std::fill_n(planeRow<uint16_t>(output, 1, y), output.i32Width, kNeutralChroma);
  }
  return kOk;
}

_tag_RAWImage convertFrame(const InputInfo& input, const RawInfo& raw, const CameraInfo& camera) {
  _tag_RAWImage f;
  // Fills the record that the next two calls complete, so it has to run before them. Its status
  // goes to the log; correctImage decides by its own checks.
  const Status result = convertSlot(input, 0, raw, &f);
  fillDefaultBlackLevels(f.black_level, input.InputImages[0].u32PixelArrayFormat);
  setColourMatrix(camera, f);

  apiLog("QEN_ZEPHYL_CorrectImage::QEN_VQ_RAWINFO_2_KVR_RAWImage::nRet = %ld", long{result});
  apiLog("QEN_ZEPHYL_CorrectImage::ispGain = %f, sensorGain = %f, adrcGain = %f, shutter = %f",
         f.ispGain, f.sensorGain, f.adrcGain, f.shutter);
  apiLog("QEN_ZEPHYL_CorrectImage::ev = %f, lux_index = %d", f.ev, f.lux_index);
  apiLog("QEN_ZEPHYL_CorrectImage::depth = %d, bayer = %d, flash_used = %ld", f.depth, f.bayer,
         f.flash_used);
  apiLog("QEN_ZEPHYL_CorrectImage::awb_gain[%f, %f, %f]", f.awb_gain[0], f.awb_gain[1],
         f.awb_gain[2]);
  apiLog("QEN_ZEPHYL_CorrectImage::ccm[%f, %f, %f, %f, %f, %f, %f, %f, %f]", f.ccm[0], f.ccm[1],
         f.ccm[2], f.ccm[3], f.ccm[4], f.ccm[5], f.ccm[6], f.ccm[7], f.ccm[8]);
  apiLog("QEN_ZEPHYL_CorrectImage::black_level[%d, %d, %d, %d]", f.black_level[0], f.black_level[1],
         f.black_level[2], f.black_level[3]);
  return f;
}

_tag_QEN_LenshadingTable convertShading(const RawInfo& raw) {
  _tag_QEN_LenshadingTable table;
  copyShadingTable(raw, table);
  // Logged before fillEmptyShadingTable can change the table, so the lines show what the caller
  // sent.
  apiLog("QEN_ZEPHYL_CorrectImage::vqLSCTable.enable_lsc = %ld, lsc_w = %d, lsc_h = %d",
         table.enable_lsc, table.lsc_w, table.lsc_h);
  apiLog(
      "QEN_ZEPHYL_CorrectImage::pRawInfo->fLensShadingTable[0][0] = %f, "
      "vqLSCTable.flscTable[0][0] = %f",
      raw.fLensShadingTable[0][0], table.flscTable[0][0]);
  if (fillEmptyShadingTable(table)) apiLog("QEN_ZEPHYL_CorrectImage::LSC table is empty");
  return table;
}

Status correctImage(const RawInfo& raw, const CameraInfo& camera, const InputInfo& input,
                    const OvraImage& output) {
  // Conversion and logging come before the checks, so the log describes the input even of a call
  // that is then refused.
  const _tag_RAWImage frame = convertFrame(input, raw, camera);
  const _tag_QEN_LenshadingTable shading = convertShading(raw);
  apiLog(
      "QEN_ZEPHYL_CorrectImage::pInputInfo.InputImages[0].i32Width = %d, i32Height = %d, "
      "pi32Pitch = %d",
      frame.i32Width, frame.i32Height, frame.step);
  apiLog("QEN_ZEPHYL_CorrectImage::pInputInfo.InputImages[0].ppu8Plane[0] = %p, i32InputFd = %d",
         frame.data, frame.fd);

  // ZEPHYL_TRY leaves at the first check that fails, so the demosaic runs only when all four pass.
  // The output is measured against the converted frame's size.
  ZEPHYL_TRY(checkRawImage(input.InputImages[0]));
  ZEPHYL_TRY(checkOutputImage(output, frame.size()));
  ZEPHYL_TRY(checkCorrections(frame));
  ZEPHYL_TRY(checkShadingTable(shading));

  // The frame and the shading table are locals lent by address, valid for the length of this call.
  const Status result = timeBlock("QEN_ZEPHYL_CorrectImage",
                                  [&] { return single_frame_demosaic(&frame, &shading, &output); });
  apiLog("QEN_ZEPHYL_CorrectImage, nRet = %ld", long{result});
  return result;
}

}  // namespace
}  // namespace zephyl

using namespace zephyl;

int64_t QEN_ZEPHYL_CorrectImage(void* hHandle, const RawInfo* pRawInfo,
                                const CameraInfo* pCameraInfo, const InputInfo* pInputInfo,
                                InputInfo* pResultInfo) {
  return runExport("QEN_ZEPHYL_CorrectImage", [&] {
    // Answered before the handle is looked at: instanceOf gives null for the placeholder of
    // bypass, which would end in kBadState below.
    if (isBypassed()) return copyMosaic(pInputInfo, pResultInfo);
    if (!pRawInfo || !pCameraInfo) {
      apiLog("pRawInfo == MNull || pCameraInfo == MNull");
      return kBadArgument;
    }
    if (!pInputInfo || !pResultInfo) {
      apiLog("pInputInfo == MNull || pResultInfo == MNull");
      return kBadArgument;
    }
    InstanceHandle* instance = instanceOf(hHandle);
    if (!instance) {
      apiLog("hMyHandle == MNull");
      return kBadState;
    }
    // Held until the lambda returns, so it covers the whole development. An overlapping call on
    // the same instance is refused, not made to wait. Nothing else of the instance is used here.
    const CallHold call(instance->inCall);
    if (!call) return refuseOverlap("QEN_ZEPHYL_CorrectImage");
    return correctImage(*pRawInfo, *pCameraInfo, *pInputInfo, pResultInfo->InputImages[0]);
  });
}
