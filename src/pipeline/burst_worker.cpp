/*
 * Fuses a burst into one 14-bit BGR image and denoises it. burst_denoise_process picks how many
 * frames to use, runs the fusion, splits the result into a working image and per-channel copies,
 * runs the RGB denoiser in place and finally undoes what the split and the gain limit did. The RGB
 * model index decides how samples are stored in between, so the split and the finishing step must
 * be given the same index and the same gain. The working image lies in the fusion's output buffer,
 * which the job owns.
 */
#include "pipeline/burst_worker.h"

#include <algorithm>
#include <cmath>

#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "pipeline/handle.h"
#include "platform/fastrpc.h"
#include "runstate/globals.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

constexpr int kWorkingBits = 14;
constexpr int kLargest14Bit = 16383;
// Twice the largest 14-bit value, which still fits a signed 16-bit sample.
constexpr int kLargestOffset = 32766;
constexpr int32_t kLowGainModes[] = {9476, 12314, 12329};
constexpr int32_t kThirdSensorGainModes[] = {418, 430, 12292, 12295};
constexpr int32_t kFifthSensorGainModes[] = {488, 1493};

// How the fusion's result is kept for the noise back-fill, by the RGB denoiser's model.
enum class Split { kPlain, kOffset, kExtraGain };

Split splitOf(int32_t model) {
  // An index not listed, negative ones included, falls to the extra-gain split.
  switch (static_cast<uint32_t>(model)) {
    case 6:
    case 7:
    case 9:
    case 13:
      return Split::kPlain;
    case 11:
    case 15:
      return Split::kOffset;
    default:
      return Split::kExtraGain;
  }
}

double splitStripes(const zvk::Mat& image) {
  // One stripe per 512x512 pixels: a 4096x3072 image gives 48.
  return static_cast<double>(image.rows) * image.cols / 262144;
}

}  // namespace

// Limits the total gain the fusion is told about and returns the rest for later, so that isp times
// extra gives back the original ISP gain. With a threshold of 256, sensor gain 16 and ISP gain 32,
// the product 512 is too high: isp becomes 16 and extra 2.
FusionGain fusionGainOf(const _tag_RAWImage& base) {
  const float threshold = isModeIn(GlobalCameraMode, kLowGainModes) ? 32.0f : 256.0f;
  logAt(kLogSteps, "gain_thr = %f", threshold);
  const float s = base.sensorGain, i = base.ispGain;
  if (s * i <= threshold) return {i, 1.0f, false};
  // The ISP gain is not reduced below 1, even if the sensor gain alone exceeds the threshold: 300
  // and 2 give isp 1 and extra 2.
  const float isp = std::max(threshold * i / (s * i), 1.0f);
  return {isp, i / isp, true};
}

// The lux limits are inclusive: in a mode of the first list a sensor gain of 6 becomes 2 at lux
// 399 and stays 6 at 400.
float fusionSensorGain(const _tag_RAWImage& base) {
  if (isModeIn(GlobalCameraMode, kThirdSensorGainModes) && base.lux_index <= 399) {
    return base.sensorGain / 3;
  }
  if (isModeIn(GlobalCameraMode, kFifthSensorGainModes) && base.lux_index <= 499) {
    return base.sensorGain / 5;
  }
  return base.sensorGain;
}

namespace {

// Fuses the first `count` frames into job.fused, which job.bgr then shows.
Status run_vantri_bgr(BurstJob& job, int count, float ispGain) {
  StopWatch watch("run_vantri_bgr -||");
  const _tag_RAWImage& base = job.mfarray.front();
  const int width = base.i32Width, height = base.i32Height;
  // Three 16-bit channels take six bytes per pixel; the product is formed in 64 bits so that large
  // images do not overflow it.
  SharedBuffer output = allocateSharedBuffer(int64_t{6} * width * height);
  if (!output) {
    logAt(kLogFailures, "rpcmem_alloc of the fusion's output failed");
    return kOutOfMemory;
  }

  // The context belongs to the handle and outlives this call, so the fields set below replace
  // those of an earlier run.
  zq_vantri_ctx& ctx = job.handle->zq_vantri_ctx;
  if (job.param->loglevel >= 1) ctx.verbose = 3;
  std::ranges::fill(ctx.reserved0, 0u);
  ctx.black = base.black_level[0];
  ctx.isNeedLSC = static_cast<uint8_t>(job.lsc->enable_lsc);
  ctx.gainB = base.awb_gain[2];
  ctx.gainG = base.awb_gain[1];
  ctx.gainR = base.awb_gain[0];
  logAt(kLogSteps, "mr->cs=%f", 1.0);
  logAt(kLogSteps, "mr->sensorgain=%f", base.sensorGain);
  ctx.sensorgain = fusionSensorGain(base);
  logAt(kLogSteps, "mr->sensorgain afteradjust=%f", ctx.sensorgain);
  // The limited gain, not the base frame's own, because the remainder is applied after the fusion.
  ctx.ispgain = ispGain;
  ctx.spareGain = 1;
  ctx.shutter = base.shutter;
  ctx.lux = static_cast<float>(base.lux_index);
  ctx.cs = 1;
  ctx.count = count;
  ctx.idxref = 0;

  const int cells = job.lsc->lsc_w * job.lsc->lsc_h;
  // The context's shading planes point into this local vector, so it has to live until
  // zq_vantri_run_all returns.
  std::vector<float> shading(job.lsc->enable_lsc ? size_t{4} * cells : 0);
  ctx.lsc = {};
  if (job.lsc->enable_lsc) {
    ctx.lsc.i32Width = job.lsc->lsc_w;
    ctx.lsc.i32Height = job.lsc->lsc_h;
    for (int c = 0; c < 4; ++c) {
      std::copy_n(job.lsc->flscTable[c], cells, shading.data() + static_cast<size_t>(c) * cells);
      ctx.lsc.ppu8Plane[c] =
          reinterpret_cast<uint8_t*>(shading.data() + static_cast<size_t>(c) * cells);
      // The pitch is in bytes, four per float.
      ctx.lsc.pi32Pitch[c] = 4 * job.lsc->lsc_w;
    }
  }
  for (int i = 0; i < count; ++i) {
    ctx.frames[i] = job.mfarray[i].image();
    ctx.rpc_fd[i] = job.mfarray[i].fd;
    logAt(kLogSteps, "input[%02d] rpc_fd=%d", i, ctx.rpc_fd[i]);
  }
  ctx.output = {0x604, width, height, {output.get()}, {6 * width}};
  // The output's descriptor takes the slot right after those of the inputs, so the array needs
  // room for count + 1 entries.
  ctx.rpc_fd[count] = rpcmem_to_fd(output.get());
  logAt(kLogSteps, "output rpc_fd=%d", ctx.rpc_fd[count]);
  ctx.callback = job.callback;
  ctx.userData = job.userData;

  const ComponentVersion version = zq_vantri_version();
  logAt(kLogSteps, "Vantri version: %s date: %s", version.version, version.date);
  const Status code = zq_vantri_run_all(&ctx);
  watch.lap("zq_vantri_run_all");
  if (code != kOk) {
    logAt(kLogFailures, "zq_vantri_run_all fail and return %d", code);
    return code;
  }
  // The image is a view of the output buffer, so job.fused must be kept for as long as job.bgr is
  // in use.
  job.bgr = zvk::Mat(height, width, zvk::k16SC3, output.get());
  job.fused = std::move(output);
  job.validRect = {4, 4, width - 4, height - 4};
  logAt(kLogSteps, "zq_vantri out");
  return kOk;
}

// Clips the fusion into job.bgr and keeps each channel in job.planes for the noise back-fill.
void splitChannels(BurstJob& job, Split split, float extraGain) {
  zvk::Mat& bgr = job.bgr;
  const auto rows = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      int16_t* pixel = bgr.ptr<int16_t>(y);
      int16_t* plane[3] = {job.planes[0].ptr<int16_t>(y), job.planes[1].ptr<int16_t>(y),
                           job.planes[2].ptr<int16_t>(y)};
      for (int x = 0; x < bgr.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Fused samples are signed and may be below zero, which is why each split clamps at 0 or
          // adds an offset first.
          const int v = pixel[3 * x + c];
          const int clipped = std::clamp(v, 0, kLargest14Bit);
          switch (split) {
            case Split::kPlain:
              pixel[3 * x + c] = plane[c][x] = static_cast<int16_t>(clipped);
              break;
            case Split::kOffset:
              // The shift lets the denoiser see values below zero: -100 is stored as 16283 in the
              // image and as 0 in the plane. A sample of 20000 stays 20000 in the plane and
              // saturates at 32766 in the image.
              plane[c][x] = static_cast<int16_t>(std::clamp(v, 0, kLargestOffset));
              pixel[3 * x + c] =
                  static_cast<int16_t>(std::clamp(v + kLargest14Bit, 0, kLargestOffset));
              break;
            case Split::kExtraGain:
              // The image stays at the limited gain for the denoiser while the plane is already at
              // full gain. With an extra gain of 2, a sample of 5000 stays 5000 in the image and
              // becomes 10000 in the plane; 9000 saturates there at 16383.
              pixel[3 * x + c] = static_cast<int16_t>(clipped);
              plane[c][x] = static_cast<int16_t>(
                  std::clamp(saturateCast<int>(extraGain * clipped), 0, kLargest14Bit));
              break;
          }
        }
      }
    }
  };
  zvk::parallel_for({0, bgr.rows}, rows, splitStripes(bgr));
}

}  // namespace

void splitChannels(BurstJob& job, int32_t rgbModel, float extraGain) {
  splitChannels(job, splitOf(rgbModel), extraGain);
}

namespace {

// The RGB denoiser on the fused image, in place, where the handle holds one.
Status run_purelux_rgb_lite(BurstJob& job, int bits) {
  DuskweaveHandle& handle = *job.handle;
  // A missing denoiser counts as success, and the fused image goes on unchanged.
  if (!handle.hPureluxHandle_RGB) {
    logAt(kLogSteps, "Purelux_RGB skipped: the handle holds no RGB denoiser");
    return kOk;
  }
  PureluxRGBParam& param = *handle.pPureluxParam_RGB;
  param.iInBits = param.iOutBits = bits;
  StopWatch watch("run_purelux_rgb_lite");
  const Status code = runStep(watch, "Purelux_RGB", [&] {
    // Reading the signed samples as unsigned changes nothing here, since every split leaves the
    // image without negative values. Just the first row's address is passed, so rows must follow
    // each other without padding, as the fusion lays them out.
    return Purelux_RGB(handle.hPureluxHandle_RGB, &param, job.bgr.ptr<uint16_t>(0));
  });
  if (code != kOk) logAt(kLogFailures, "Purelux_RGB fail and return %d", code);
  return code;
}

// Any gain that the checks let through: the factor saturates, and its product with a sample needs
// 64 bits.
void restoreGain(zvk::Mat& bgr, float extraGain) {
  const int64_t factor = saturateCast<int32_t>(extraGain * 1024 + 0.5f);
  const auto rows = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      int16_t* v = bgr.ptr<int16_t>(y);
      for (int x = 0; x < 3 * bgr.cols; ++x) {
        // A gain of 1.5 is the factor 1536, so 5000 becomes 7500, while 12000 would become 18000
        // and stops at 16383.
        v[x] = saturateCast<int16_t>(std::min<int64_t>((v[x] * factor) >> 10, kLargest14Bit));
      }
    }
  };
  zvk::parallel_for({0, bgr.rows}, rows, splitStripes(bgr));
}

void removeOffset(zvk::Mat& bgr) {
  const auto rows = [&](const zvk::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      int16_t* v = bgr.ptr<int16_t>(y);
      for (int x = 0; x < 3 * bgr.cols; ++x) {
        // Inverse of the offset split: 20000 returns to 3617 and 32766 to 16383, and whatever lies
        // below the offset, meaning negative samples, becomes 0.
        v[x] = static_cast<int16_t>(std::clamp(v[x] - kLargest14Bit, 0, kLargest14Bit));
      }
    }
  };
  zvk::parallel_for({0, bgr.rows}, rows, splitStripes(bgr));
}

}  // namespace

int fusionFrameCount(int count, int luxIndex) {
  // Dimmer scenes keep more...
  const int dropped = luxIndex < 330 ? 3 : luxIndex < 360 ? 2 : luxIndex < 390 ? 1 : 0;
  // Frames are dropped from the end of the burst, and at least half of them, rounded down, are
  // kept: at a lux index of 300, eight frames become five, but four become two rather than one.
  return std::max(count / 2, count - dropped);
}

Status burst_denoise_process(BurstJob& job) {
  StopWatch watch("burst_denoise_process");
  const int count = fusionFrameCount(job.count, GlobalLuxIndex);
  logAt(kLogSteps, "mfum_real %d", count);
  const FusionGain gain = fusionGainOf(job.mfarray.front());

  const Status fused =
      runStep(watch, "run_vantri_bgr", [&] { return run_vantri_bgr(job, count, gain.isp); });
  if (fused != kOk) return fused;

  const Split split = splitOf(job.param->ai_model_index_rgb[0]);
  // Has to come before the denoiser, because the planes are meant to hold the fusion's result
  // without denoising.
  splitChannels(job, split, gain.extra);
  watch.lap(split == Split::kOffset ? "split_rgb_and_purelux_rgb_ob_model_preprocess"
                                    : "split_rgb_and_keep_positive");

  if (job.callback) {
    // Any non-zero answer stops the work before the denoiser starts and is returned as the status;
    // just the cancel code is logged.
    if (const auto answer = static_cast<Status>(job.callback(0, 0, job.userData)); answer != 0) {
      if (answer == kCancelled) logAt(kLogCalls, "%s return error code=%d", "check_cancel", 6);
      return answer;
    }
  }

  logAt(kLogSteps, "b_twostep_plx:%d,GlobalIspGain:%f GlobalCameraMode:%d", 0, GlobalIspGain,
        GlobalCameraMode);
  const Status denoised = run_purelux_rgb_lite(job, kWorkingBits);
  watch.lap("run_purelux_rgb_lite");
  if (denoised != kOk) return denoised;
  finishDenoisedImage(job.bgr, job.param->ai_model_index_rgb[0], gain, watch);
  return kOk;
}

// Must get the model index that the split used: with another one the offset could stay in the
// image, or be subtracted where it was never added.
void finishDenoisedImage(zvk::Mat& bgr, int32_t rgbModel, const FusionGain& gain,
                         StopWatch& watch) {
  // The offset comes out first: scaled with it, every sample of an offset model's image would
  // clip to white and then to black.
  const bool offset = splitOf(rgbModel) == Split::kOffset;
  if (offset) {
    removeOffset(bgr);
    watch.lap("purelux_rgb_ob_model_postprocess");
  }
  // When nothing was held back the extra gain is 1, so the pass over the image is skipped.
  if (gain.heldBack) restoreGain(bgr, gain.extra);
  watch.lap("scale_bgr");
}

}  // namespace zephyl
