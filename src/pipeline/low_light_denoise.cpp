#include "pipeline/low_light_denoise.h"

#include <algorithm>

#include "runstate/globals.h"
#include "tilefusion/sorvane.h"

namespace zephyl {

Status mfdenoise_sorvane(Frames& frames, int n, uint8_t spatial, DUSKW_Param* param) {
  SorvaneDesc desc;
  zq_sorvane_initialize(&desc);
  zq_sorvane_set_num_threads(-1);

  const _tag_RAWImage& first = frames.front();
  desc.verbose = 0;
  desc.spatial = spatial;
  desc.stepmask = kSorvaneFusion;
  desc.csvar = 2.0f;
  if (spatial && isModeIn(GlobalCameraMode, kLowExposureMfnrModes)) {
    desc.tilesize = 64;
    desc.csvar = first.sensorGain < 72 ? 1.5f : 3.0f;
  }
  std::copy_n(first.black_level, 4, desc.blacklevel);
  std::fill_n(desc.whitelevel, 4, (1 << first.depth) - 1);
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

  if (zq_sorvane_run(&desc) == kOk) {
    OvraRect& out = param->outRect;
    const OvraRect& crop = desc.croprect;
    out.left = std::max(out.left, crop.left + 4);
    out.top = std::max(out.top, crop.top + 4);
    out.right = std::min(out.right, crop.right - 4);
    out.bottom = std::min(out.bottom, crop.bottom - 4);
  }
  zq_sorvane_release(&desc);
  return kOk;
}

}  // namespace zephyl
