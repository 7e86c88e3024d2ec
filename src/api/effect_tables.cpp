/*
 * Picks the effect strengths of one capture in a fixed order: the caller's record if it carries
 * the magic number, otherwise the night table's row for the ISO, otherwise none. A row holds only
 * the strengths that vary; strengthsOf adds the constant ones and chooses the denoising of people
 * by whether there are faces. Whichever way it went, the result is logged in full and the call
 * returns kOk.
 */
#include "api/effect_tables.h"

#include "api/api_log.h"

namespace zephyl {
namespace {

// The strengths that vary. The face and the rest of a person are denoised alike.
struct EffectRow {
  // Exclusive upper limit. The lower one is the limit of the row before, so the rows must stay in
  // ascending order.
  uint32_t isoBelow;
  int32_t toneLength, denoise, peopleWithFaces, peopleWithoutFaces;
};

// For QEN_ZEPHYL_CAMERA_MODE_NIGHT, the only mode that has a table.
constexpr EffectRow kNightEffects[] = {
    {1600, 10, 85, 65, 45}, {3200, 5, 90, 80, 60},  {4800, 1, 95, 80, 70},
    {6400, 1, 95, 90, 80},  {8000, 1, 95, 90, 80},  {9600, 1, 95, 80, 80},
    {11200, 1, 95, 85, 85}, {12800, 1, 95, 90, 90}, {14400, 1, 95, 90, 90},
    {16000, 1, 95, 90, 90}, {17600, 1, 95, 90, 90}, {UINT32_MAX, 1, 95, 90, 90}};

const EffectRow* findRow(int32_t cameraMode, float iso) {
  if (cameraMode != QEN_ZEPHYL_CAMERA_MODE_NIGHT) return nullptr;
  // The first limit above the ISO wins: 1599 takes the first row, 1600 already the second, with
  // tone length 5 and denoise 90.
  for (const EffectRow& row : kNightEffects) {
    if (iso < static_cast<float>(row.isoBelow)) return &row;
  }
  // Reached by NaN, which compares false with every limit, and by values from 2^32 up, since
  // UINT32_MAX rounds to 2^32 as a float.
  return nullptr;
}

VqEffectParam strengthsOf(const EffectRow& row, bool hasFaces) {
  // Below ISO 1600 this gives 65 with faces and 45 without.
  const int32_t people = hasFaces ? row.peopleWithFaces : row.peopleWithoutFaces;
  // Fields not named here, such as lBrightness and lSharpness, take their defaults.
  return {.use_outer_param = 1,
          .lCurveHighlight = -30,
          .lToneContrast = 20,
          .lToneLength = row.toneLength,
          .lPurelux = row.denoise,
          .lPureluxPortrait = people,
          .lPureluxFace = people,
          .lEVBase = 100};
}

VqEffectParam strengthsOf(const OuterEffectParam& p) {
  return {.use_outer_param = 1,
          .lBrightness = p.lBrightness,
          .lCurveShadow = p.lCurveShadow,
          .lCurveMid = p.lCurveMid,
          .lCurveHighlight = p.lCurveHighlight,
          .lCurveContrast = p.lCurveContrast,
          .lToneContrast = p.lToneContrast,
          .lToneLength = p.lToneLength,
          .lPurelux = p.lPurelux,
          .lPureluxPortrait = p.lPureluxPortrait,
          .lPureluxFace = p.lPureluxFace,
          .lSharpness = p.lSharpness,
          .lEVBase = p.lEVBase};
}

bool carriesStrengths(const OuterEffectParam* pParam) {
  apiLog("pParam = %p", static_cast<const void*>(pParam));
  // Must precede the next log line, which already reads the record.
  if (!pParam) return false;
  apiLog("pParam->i32MagicNumber = %x, QUENDRA_INTERNALLY_NOXELLE_MAGIC_NUMBER = %x",
         pParam->i32MagicNumber, QUENDRA_INTERNALLY_NOXELLE_MAGIC_NUMBER);
  return pParam->i32MagicNumber == QUENDRA_INTERNALLY_NOXELLE_MAGIC_NUMBER;
}

}  // namespace

Status SetVQEffectParam(int32_t cameraMode, VqEffectParam* out, int32_t cameraState,
                        int32_t faceCount, const OuterEffectParam* pParam, float isoValue) {
  // The caller's strengths win in any camera mode, because the table is consulted only without the
  // magic number.
  if (carriesStrengths(pParam)) {
    apiLog("SetVQEffectParam::use the parameter from ini");
    *out = strengthsOf(*pParam);
  } else if (const EffectRow* row = findRow(cameraMode, isoValue)) {
    *out = strengthsOf(*row, faceCount >= 1);
  }
  // Reads `out` even when neither branch wrote it, so the caller must pass an initialised record.
  apiLog(
      "Effect Param::nCameraMode=%d,i32CameraState=%d,fISOValue=%f, myVqParam.use_outer_param=%ld, "
      "myVqParam.lBrightness=%d, myVqParam.lCurveShadow=%d, myVqParam.lCurveMid=%d, "
      "myVqParam.lCurveHighlight=%d, myVqParam.lCurveContrast=%d, myVqParam.lToneContrast=%d, "
      "myVqParam.lToneLength=%d, myVqParam.lPurelux=%d, myVqParam.lPureluxPortrait=%d, "
      "myVqParam.lPureluxFace=%d, myVqParam.lSharpness=%d, myVqParam.lEVBase=%d",
      cameraMode, cameraState, isoValue, out->use_outer_param, out->lBrightness, out->lCurveShadow,
      out->lCurveMid, out->lCurveHighlight, out->lCurveContrast, out->lToneContrast,
      out->lToneLength, out->lPurelux, out->lPureluxPortrait, out->lPureluxFace, out->lSharpness,
      out->lEVBase);
  return kOk;
}

}  // namespace zephyl
