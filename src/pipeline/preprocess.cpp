#include "pipeline/preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imgcore/parallel.h"
#include "pipeline/bad_pixels.h"
#include "pipeline/burst_order.h"
#include "pipeline/exposure_check.h"
#include "pipeline/low_light_denoise.h"
#include "pipeline/param_config.h"
#include "pipeline/scaling.h"
#include "raw/frame_selection.h"
#include "runstate/globals.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

constexpr int32_t kBlackLiftMode = 424;

Status refuseBurst(const char* why) {
  ZEPHYL_LOG_BAD_ARGUMENT("%s", why);
  return kBadArgument;
}

// Where the frames of each darker level begin after arrangeLevels, and the dark bracket that the
// low-light denoise merges.
struct LowGroup {
  int first = 0;
  int count = 0;
};

// Puts one frame of each darker level at the level's own index, darkest first, followed by the
// rest of the level just below the brightest, so that frame i is a frame of level i and the dark
// bracket holds frames of one level. The brightest level stays at the end.
LowGroup arrangeLevels(Frames& frames, int mainCount, int levelCount) {
  const int darkCount = static_cast<int>(frames.size()) - mainCount;
  std::vector<std::vector<_tag_RAWImage>> levels(1);
  for (int i = 0; i < darkCount; ++i) {
    if (i > 0 && startsNewLevel(frames[i - 1].ev, frames[i].ev)) levels.emplace_back();
    levels.back().push_back(frames[i]);
  }
  const int darkLevels = levelCount - 1;
  if (darkCount == 0 || static_cast<int>(levels.size()) != darkLevels) {
    return {darkLevels - 1, darkCount - darkLevels + 1};
  }
  Frames arranged;
  for (int level = 0; level + 1 < darkLevels; ++level) arranged.push_back(levels[level].front());
  const LowGroup group{static_cast<int>(arranged.size()), static_cast<int>(levels.back().size())};
  arranged.insert(arranged.end(), levels.back().begin(), levels.back().end());
  for (int level = 0; level + 1 < darkLevels; ++level) {
    arranged.insert(arranged.end(), levels[level].begin() + 1, levels[level].end());
  }
  std::copy(arranged.begin(), arranged.end(), frames.begin());
  return group;
}

Status checkShadingAndBlack(Frames& frames, const DUSKW_Param& param) {
  if (param.lsc_table.enable_lsc) {
    if (!(frames[0].black_level[0] > 0)) return refuseBurst("input[0].black_level[0] > 0");
    if (!(param.lsc_table.flscTable[0][0] > 0.f)) return refuseBurst("lsc->flscTable[0][0] > 0.f");
    return kOk;
  }
  if (frames[0].black_level[0] != 0) return refuseBurst("input[0].black_level[0] == 0");
  for (_tag_RAWImage& frame : frames) {
    frame.sensorGain = frame.totalGain;
    frame.ispGain = 1.0f;
  }
  return kOk;
}

// An empty rectangle, as a detector reports a lost face, counts as outlying: the masks cannot size
// it and would fail the capture.
void dropOutlyingFaces(faceInfo& faces, zvk::Size size) {
  if (!facesLieInside(faces, size)) faces.lFaceNum = 0;
}

void liftBlackLevels(Frames& frames) {
  const int lux = frames.back().lux_index;
  const int offset = lux < 400 ? 0 : lux <= 499 ? static_cast<int>((lux - 400) * 0.08 + 0.5) : 8;
  for (_tag_RAWImage& frame : frames) {
    for (int32_t& black : frame.black_level) black += offset;
  }
}

// Merges the dark bracket into its sharpest frame, whose merged samples then take the place of the
// bracket's first frame. A failure of the merge library is the stage's.
Status denoiseLowGroup(Frames& frames, LowGroup group, DUSKW_Param* param, StopWatch& watch) {
  Frames low(frames.begin() + group.first, frames.begin() + group.first + group.count);
  int count = group.count;
  int chosen = 0;
  select_frames_low(low, count, std::min(count, 2), count, chosen, &param->vqFaceInfo);
  watch.lap("select_frames_low");

  low[0].ispGain = 1.0f;
  const bool lowExposureMfnr = mergesWithMergeLibrary(GlobalCameraMode, GlobalLowTotalGain);
  logAt(kLogSteps, "lowExpousreMFNR %d", lowExposureMfnr);
  if (lowExposureMfnr) {
    if (const Status failed = mfdenoise_low(low, count, param); failed != kOk) {
      logAt(kLogFailures, "mfdenoise_low fail and return %d", static_cast<int>(failed));
      return failed;
    }
  } else {
    mfdenoise_sorvane(low, count, 1, param);
  }
  const _tag_RAWImage& target = frames[group.first];
  if (low[0].data != target.data) {
    const size_t rowBytes = size_t{2} * target.i32Width;
    const auto* from = static_cast<const uint8_t*>(low[0].data);
    auto* to = static_cast<uint8_t*>(target.data);
    zvk::parallel_for({0, target.i32Height}, [&](const zvk::Range& rows) {
      std::memcpy(to + rows.start * rowBytes, from + rows.start * rowBytes, rows.size() * rowBytes);
    });
  }
  watch.lap("mfnr_low");
  return kOk;
}

// The reference ends first in mfarray; param->ref_idx becomes its place in the caller's order.
Status selectReference(Frames& frames, const Frames& input, RunFrames& out, int mainCount,
                       DUSKW_Param* param, StopWatch& watch) {
  out.mfarray.assign(frames.end() - mainCount, frames.end());
  out.burstCount = mainCount;
  const faceInfo* faces = &param->vqFaceInfo;
  const int k = baseCandidateCount(mainCount, *faces);
  int chosen = 0;
  logAt(kLogSteps, "pDwaram->ref_idx=%d", param->ref_idx);
  if (param->ref_idx >= 0) {
    ZEPHYL_TRY(select_frames_ref(out.mfarray, frames, input, out.burstCount, k, mainCount, chosen,
                                 faces, param->ref_idx));
  } else {
    select_frames(out.mfarray, out.burstCount, k, mainCount, chosen, faces);
  }
  watch.lap("select_frames");

  param->ref_idx = chosen + 3;
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i].data == out.mfarray.front().data) param->ref_idx = static_cast<int>(i);
  }
  logAt(kLogSteps, "pDwaram->ref_idx=%d", param->ref_idx);
  return kOk;
}

Status callFirstCallback(ProcessCallback callback, void* userData, DUSKW_Param* param) {
  if (!callback) return kOk;
  if (!userData) {
    logAt(kLogCalls, "user_data is nullptr");
    return kOk;
  }
  auto* data = static_cast<ProcessUserData*>(userData);
  if (data->lreserved1) {
    data->lreserved1 = &param->ref_idx;
    logAt(kLogCalls, "user_data->ref_idx=%d", param->ref_idx);
  }
  return callback(0, 0, userData) == kCancelled ? kCancelled : kOk;
}

// Gives the record pixels of its own, which the lens shading may change without touching the
// burst's buffers.
void privatise(_tag_RAWImage& record, zvk::Mat& copy) {
  record.mat().copyTo(copy);
  record.data = copy.data;
  record.step = copy.step;
}

void layOutFusionFrames(const Frames& frames, RunFrames& out, int aiMode,
                        const effect_param& tuning, bool notState3) {
  const int fnum = out.fnum;
  out.hdrArray.assign(frames.begin(), frames.begin() + fnum - 1);
  out.hdrArray.push_back(out.mfarray.front());
  privatise(out.hdrArray[fnum - 1], out.copies[0]);
  if (aiMode == 1) privatise(out.hdrArray[fnum - 2], out.copies[1]);
  if (notState3 && tuning.low_awb_switch && fnum == 3) privatise(out.hdrArray[0], out.copies[2]);
}

}  // namespace

bool facesLieInside(const faceInfo& faces, zvk::Size size) {
  for (int i = 0; i < faces.lFaceNum; ++i) {
    const OvraRect& r = faces.pFaceRects[i];
    if (r.left < 0 || r.top < 0 || r.right > size.width || r.bottom > size.height ||
        r.right <= r.left || r.bottom <= r.top) {
      return false;
    }
  }
  return true;
}

Status preprocess(Frames& frames, const Frames& input, RunFrames& out, int targetBits, int aiMode,
                  effect_param& tuning, DUSKW_Param* param, ProcessCallback callback,
                  void* userData, bool notState3) {
  StopWatch watch("preprocess");
  param->outRect = {0, 0, frames[0].i32Width, frames[0].i32Height};

  ZEPHYL_TRY(check_input_exposure_setting(frames, param->input_mode));
  watch.lap("check_input_exposure_setting");

  reverseAndSort(frames, watch);
  calculateRealEv(frames, watch);
  const ExposureLevels levels = countLevels(frames);
  const int mf = levels.mainCount;
  out.fnum = levels.levelCount;
  if (mf < 2 || (out.fnum != 2 && out.fnum != 3)) {
    return refuseBurst("incorrect input array setting!");
  }
  // The single-exposure path alone blends two levels; elsewhere they would fail an assertion.
  if (out.fnum == 2 && param->camerastate != QEN_ZEPHYL_CAMERA_STATE_LINEAR) {
    return refuseBurst("input array must have three different ev!");
  }
  const LowGroup low = arrangeLevels(frames, mf, out.fnum);

  ZEPHYL_TRY(checkShadingAndBlack(frames, *param));
  dropOutlyingFaces(param->vqFaceInfo, frames[0].size());
  config_vq_param(param, &tuning, frames.back().totalGain);
  watch.lap("config_vq_param");

  if (param->enable_bpc) {
    ZEPHYL_TRY(bad_pixels_correct_bacth(frames));
    watch.lap("bad_pixels_correct_bacth");
  }
  batchConvertRawBits(frames, targetBits);
  watch.lap("batchConvertRawBits");
  if (GlobalCameraMode == kBlackLiftMode) liftBlackLevels(frames);

  if (low.count >= 2) ZEPHYL_TRY(denoiseLowGroup(frames, low, param, watch));

  ZEPHYL_TRY(selectReference(frames, input, out, mf, param, watch));
  ZEPHYL_TRY(callFirstCallback(callback, userData, param));
  layOutFusionFrames(frames, out, aiMode, tuning, notState3);
  return kOk;
}

}  // namespace zephyl
