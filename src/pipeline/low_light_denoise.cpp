/*
 * Merges the frames of a dark bracket into the first frame, by one of two libraries. mfdenoise_low
 * aligns and merges into an image of its own, copies the samples back over frame 0 and reports
 * failures; mfdenoise_sorvane describes the frames to the tile fusion, runs it and returns kOk
 * whatever the run gave. Both take their camera values from the first frame and, on success,
 * shrink param->outRect through narrowToCrop. mergesWithMergeLibrary and tileFusionFits hold the
 * conditions for choosing between them.
 */
#include "pipeline/low_light_denoise.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "burstmerge/helvar.h"
#include "imgcore/bayer.h"
#include "imgcore/numeric.h"
#include "imgcore/ovra_image.h"
#include "runstate/globals.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"
#include "tilefusion/sorvane.h"

namespace zephyl {
namespace {

constexpr int32_t kMergeFlags = 300;  // handed through to the merge unread
constexpr uint32_t kMergeNoiseLevel = 80;
constexpr int kLowLightTileSize = 64;  // the tile fusion's finer alignment in the low-light modes
constexpr int kFusedEdge = 4;          // outermost pixels of the fused area kept out of the output

// Assumes two bytes a sample and a destination whose rows follow each other without padding; the
// source rows are found through planeRow, so its pitch may differ.
void copySamples(const OvraImage& from, const _tag_RAWImage& to) {
  const size_t rowBytes = size_t{2} * to.i32Width;
  for (int y = 0; y < to.i32Height; ++y) {
    std::memcpy(static_cast<uint8_t*>(to.data) + y * rowBytes, planeRow<uint8_t>(from, 0, y),
                rowBytes);
  }
}

}  // namespace

// One black level, that of the first channel, serves the four positions. The white-balance gains
// start at 1, and red and blue are then put where the Bayer layout has them, so green stays at 1.
// An unknown pattern leaves the four gains at 1 and the merge goes on.
HelvarParam mergeParamOf(const _tag_RAWImage& first) {
  HelvarParam p{};
  std::fill_n(p.blackLevel, 4, static_cast<uint32_t>(first.black_level[0]));
  std::fill_n(p.wbGain, 4, 1.0f);
  if (isBayerPattern(first.bayer)) {
    const BayerLayout layout(first.bayer);
    p.wbGain[layout.position(kBayerR)] = first.awb_gain[0];
    p.wbGain[layout.position(kBayerB)] = first.awb_gain[2];
  } else {
    std::printf("wrong QEN_BAYER format,%s:%s:%d\n", __FILE_NAME__, __func__, __LINE__);
  }
  p.shutter = first.shutter;
  p.sensorGain = first.sensorGain;
  p.ispGain = first.ispGain;
  p.luxIndex = first.lux_index;
  p.passThrough17 = kMergeFlags;
  p.extraGain = 1.0f;
  return p;
}

HelvarRunTuning mergeTuningFor(float gain) {
  HelvarRunTuning t{};
  // Gain 24 gives index 0, 74 gives 10, and 124 or more gives 20; the clamp also catches the
  // negative values below 24.
  t.noiseTableIndex = std::clamp(saturateCast<int>((gain - 24) / 5), 0, 20);
  // The slope joins the two flat parts without a jump: 1.5 up to gain 40, 1.25 at 90, 1.0 from 140
  // on.
  t.mergeStrength = gain < 40 ? 1.5f : gain < 140 ? 1.5f - (gain - 40) / 200 : 1.0f;
  return t;
}

// Intersects, so `out` can shrink but not grow. With inset 4, a crop from 10 to 3990 turns an
// `out` from 0 to 4000 into 14 to 3986.
void narrowToCrop(OvraRect& out, const OvraRect& crop, int inset) {
  out.left = std::max(out.left, crop.left + inset);
  out.top = std::max(out.top, crop.top + inset);
  out.right = std::min(out.right, crop.right - inset);
  out.bottom = std::min(out.bottom, crop.bottom - inset);
}

bool mergesWithMergeLibrary(int32_t cameraMode, float lowTotalGain) {
  return isModeIn(cameraMode, kLowExposureMfnrModes) && lowTotalGain >= kLowExposureMfnrGain;
}

Status mfdenoise_low(Frames& frames, int n, DUSKW_Param* param) {
  StopWatch watch("mfdenoise_low");
  // The alignment follows no more frames than these; the sharpest is first, and stays.
  const int count = std::min(n, kHelvarMaxAlignedFrames);
  std::vector<OvraImage> images;
  for (int i = 0; i < count; ++i) images.push_back(frames[i].image());

  const _tag_RAWImage& first = frames.front();
  // The outputs take the format and size of frame 0, because the merged samples are copied back
  // over it.
  const uint32_t format = images[0].u32PixelArrayFormat;
  const OwnedImage merged = allocateImage(first.i32Width, first.i32Height, format);
  const OwnedImage reduced = allocateImage(first.i32Width >> 2, first.i32Height >> 2, format);
  // Checked before the library handle exists, so this return has nothing to shut down.
  if (!merged || !reduced) return kOutOfMemory;
  const HelvarParam camera = mergeParamOf(first);
  HelvarRunTuning tuning = mergeTuningFor(first.sensorGain * first.ispGain);

  HelvarHandle* handle = nullptr;
  ZEPHYL_TRY(QHelvar_HELVAR_Init(nullptr, kHelvarNightMode, &handle,
                                 static_cast<uint32_t>(param->platformType)));
  watch.lap("QHelvar_HELVAR_Init");
  QHelvar_SetFrameSyncMode(nullptr, handle, kHelvarDirect, count, 0);
  QHelvar_SetParam(nullptr, handle, &camera);
  const int32_t baseIndex = 0;
  Status result =
      QHelvar_ProcessFrames_MT(nullptr, handle, images.data(), count, 0, 3, &baseIndex, 1);
  watch.lap("QHelvar_ProcessFrames_MT");
  const ComponentVersion* version = QHelvar_GetVersion();
  logAt(kLogSteps, "Helvar version: %s date: %s", version->version, version->date);
  // The merge gets a copy, so a failed run leaves param->outRect as it was.
  OvraRect covered = param->outRect;
  // Without an alignment the merge would only refuse; the alignment's own code says more.
  if (result == kOk) {
    // The merge writes to a separate image because frame 0 is among its inputs. The quarter-size
    // image is a second output that is dropped here.
    result =
        QHelvar_RunHelvarImage(nullptr, handle, images.data(), count, 0, 0, kMergeNoiseLevel,
                               merged.get(), reduced.get(), &tuning, &covered, nullptr, nullptr);
    watch.lap("QHelvar_RunHelvarImage");
  }
  // Runs after a failed alignment or merge too, or the handle would leak. The OR leaves zero only
  // when both codes are zero, so a failed shutdown also keeps the merged samples out of frame 0.
  result |= QHelvar_HELVAR_Uninit(nullptr, nullptr, handle);
  watch.lap("QHelvar_HELVAR_Uninit");

  if (result == kOk) {
    copySamples(*merged, first);
    narrowToCrop(param->outRect, covered, 0);
  }
  logAt(kLogSteps, "mfdenoise out,errcode=%d", static_cast<int>(result));
  return result;
}

// The tile size must agree with the one describeTileFusion sets for these modes when `spatial` is
// on; otherwise the check would judge another grid than the one that runs.
bool tileFusionFits(int32_t cameraMode, int width, int height) {
  const bool lowLight = isModeIn(cameraMode, kLowExposureMfnrModes);
  return SorvaneFusionFits(width, height, lowLight ? kLowLightTileSize : kSorvaneDefaultTileSize);
}

void describeTileFusion(const Frames& frames, int n, uint8_t spatial, SorvaneDesc& desc) {
  const _tag_RAWImage& first = frames.front();
  desc.verbose = 0;
  desc.spatial = spatial;
  desc.stepmask = kSorvaneFusion;
  desc.csvar = 2.0f;
  // Without the spatial switch, or in other modes, the tile size stays at the descriptor's default
  // and csvar at 2.
  if (spatial && isModeIn(GlobalCameraMode, kLowExposureMfnrModes)) {
    desc.tilesize = kLowLightTileSize;
    desc.csvar = first.sensorGain < 72 ? 1.5f : 3.0f;
  }
  std::copy_n(first.black_level, 4, desc.blacklevel);
  // The largest sample of the bit depth: 10 bits give 1023.
  std::fill_n(desc.whitelevel, 4, (1 << first.depth) - 1);
  // The gains are stored red first, the descriptor wants blue first, hence the swapped ends.
  desc.wbbgr[0] = first.awb_gain[2];
  desc.wbbgr[1] = first.awb_gain[1];
  desc.wbbgr[2] = first.awb_gain[0];
  desc.ispgain = first.ispGain;
  desc.sensorgain = first.sensorGain;
  desc.adrcgain = 1.0f;
  desc.shutter = first.shutter;
  desc.luxindex = static_cast<float>(first.lux_index);
  desc.count = n;
  desc.idxref = 0;
  for (int i = 0; i < std::min(n, ZQ_SORVANE_MaxInput); ++i) desc.input[i] = frames[i].image();
}

// The defaults must be set before describeTileFusion, which fills just part of the descriptor.
// croprect is read before the release, which runs whether the fusion succeeded or not.
Status mfdenoise_sorvane(Frames& frames, int n, uint8_t spatial, DUSKW_Param* param) {
  SorvaneDesc desc;
  zq_sorvane_initialize(&desc);
  zq_sorvane_set_num_threads(-1);
  describeTileFusion(frames, n, spatial, desc);
  if (zq_sorvane_run(&desc) == kOk) narrowToCrop(param->outRect, desc.croprect, kFusedEdge);
  zq_sorvane_release(&desc);
  return kOk;
}

}  // namespace zephyl
