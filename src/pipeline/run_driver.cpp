#include "pipeline/run_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imgcore/numeric.h"
#include "imgcore/thread.h"
#include "pipeline/burst_worker.h"
#include "pipeline/colour_steps.h"
#include "pipeline/handle.h"
#include "pipeline/hdr_stage.h"
#include "pipeline/input_log.h"
#include "pipeline/lens_shading.h"
#include "pipeline/masks.h"
#include "pipeline/preprocess.h"
#include "pipeline/purple_fringe.h"
#include "pipeline/raw_hdr.h"
#include "pipeline/raw_sharpen.h"
#include "pipeline/single_frame.h"
#include "pipeline/warp_demosaic.h"
#include "runstate/globals.h"
#include "runstate/log.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

constexpr int kWorkingBits = 14;
constexpr int kAiMode = 1;

OvraRect intersect(const OvraRect& a, const OvraRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// What the RAW denoiser's worker is given, and its answer, read after the join.
struct PureluxTask {
  const uint16_t* source = nullptr;  // the shaded pixels
  uint16_t* samples = nullptr;       // the frame, which takes them denoised
  Status result = kOk;
};

// One capture. Its stages follow each other as the members below; every way out joins the worker
// and releases what the run made.
class NightRun {
 public:
  NightRun(void* hMemMgr, DuskweaveHandle* handle, const Frames& input, DUSKW_Param* param,
           const OvraImage* output, ProcessCallback callback, void* userData)
      : hMemMgr_(hMemMgr),
        handle_(handle),
        input_(input),
        frames_(input),
        param_(param),
        output_(output),
        callback_(callback),
        userData_(userData),
        notState3_(param->camerastate != QEN_ZEPHYL_CAMERA_STATE_LINEAR) {}
  NightRun(const NightRun&) = delete;
  NightRun& operator=(const NightRun&) = delete;
  ~NightRun() { waitAIThread(); }

  Status run() {
    param_->ai_work_mode = kAiMode;
    const bool lowPurelux = openLowPurelux(frames_);
    logAt(kLogSteps, "openlowPurelux %d", lowPurelux);

    ZEPHYL_TRY(firstStage());
    makeImages();
    start_burst_denoise_thread();
    shadeFusionFrames();
    if (const Status stop = checkPoint(); stop != kOk) {
      joinBurstWorker();
      return stop;
    }
    if (const Status failed = startRawDenoise(); failed != kOk) {
      joinBurstWorker();
      return failed;
    }
    RAW_HDR hdr(run_.hdrArray, run_.fnum, kAiMode, notState3_, &param_->vqFaceInfo,
                param_->camerastate, lowPurelux, &tuning_);
    watch_.lap("raw_hdr construct");
    if (const Status failed = alignExposures(hdr); failed != kOk) {
      waitAIThread();
      joinBurstWorker();
      return failed;
    }
    if (const Status failed = waitAIThread(); failed != kOk) {
      joinBurstWorker();
      return failed;
    }
    warpDarkerLevels(hdr);
    if (const Status failed = finishRawDenoise(); failed != kOk) {
      joinBurstWorker();
      return failed;
    }
    if (const Status failed = makeMasks(hdr, true); failed != kOk) {
      joinBurstWorker();
      return failed;
    }
    prepareFusionFrames(hdr);
    if (const Status failed = makeMasks(hdr, false); failed != kOk) {
      joinBurstWorker();
      return failed;
    }
    ZEPHYL_TRY(joinBurstWorker());
    ZEPHYL_TRY(checkPoint());
    refineColour(hdr);
    run_.copies.clear();
    ZEPHYL_TRY(checkPoint());
    ZEPHYL_TRY(fuseExposures(hdr));
    writePicture();
    return kOk;
  }

 private:
  // The first stage; when it fails, the last frame alone becomes the picture.
  Status firstStage() {
    param_log(hMemMgr_, handle_, frames_, static_cast<int>(frames_.size()), param_, output_);
    const size_t last = frames_.size() - 1;
    const Status code = runStep(watch_, "preprocess", [&] {
      return preprocess(frames_, input_, run_, kWorkingBits, kAiMode, tuning_, param_, callback_,
                        userData_, notState3_);
    });
    if (code == kOk) return kOk;
    logAt(kLogFailures, "preprocess fail and return %d", code);
    single_frame_demosaic(&frames_[last], &param_->lsc_table, output_);
    return code;
  }

  void makeImages() {
    const zvk::Size size = frames_[0].size();
    luma_ = zvk::Mat(size.height, size.width, zvk::k16SC1, output_->ppu8Plane[0],
                     output_->pi32Pitch[0]);
    planes_.resize(3);
    for (int c = 0; c < 3; ++c) {
      if (run_.mfarray.size() > 2) {
        planes_[c] = run_.mfarray[c].mat();
      } else {
        planes_[c].create(size, zvk::k16SC1);
      }
    }
  }

  void start_burst_denoise_thread() {
    job_.handle = handle_;
    job_.mfarray = run_.mfarray;
    job_.count = run_.burstCount;
    job_.lsc = &param_->lsc_table;
    job_.param = param_;
    job_.planes = planes_;
    job_.callback = callback_;
    job_.userData = userData_;
    job_.validRect = param_->outRect;
    runStep(watch_, "burst_denoise_work",
            [&] { worker_.startOrRun([this] { job_.result = burst_denoise_process(job_); }); });
  }

  // The worker's answer, and its narrowing of the output rectangle, once it has finished.
  Status joinBurstWorker() {
    if (joined_) return job_.result;
    runStep(watch_, "burst_denoise_work", [&] { worker_.join(); });
    watch_.lap("burst_denoise_work thread done");
    joined_ = true;
    if (job_.result == kOk) {
      param_->outRect = intersect(param_->outRect, job_.validRect);
      bgr_ = job_.bgr;
    }
    return job_.result;
  }

  // Lens shading and digital gain of the fusion frames, on their private pixels where they have
  // them.
  void shadeFusionFrames() {
    const _tag_RAWImage& first = frames_[0];
    const GainMaps maps(first.size());
    lsc_rescale(&param_->lsc_table, maps.planes(), first.i32Width / 2, first.i32Height / 2,
                first.bayer, run_.mfarray[0].awb_gain);
    const float neutral[3] = {1, 1, 1};
    quarterShading_.create((first.i32Height & ~7) / 4, (first.i32Width & ~7) / 4, zvk::k16UC1);
    lsc_resize(&param_->lsc_table, quarterShading_, first.bayer, neutral);
    for (const _tag_RAWImage& frame : run_.hdrArray) apply_lsc_digitalgain(frame, maps.planes());
  }

  Status checkPoint() {
    if (!callback_) return kOk;
    const auto answer = static_cast<Status>(callback_(0, 0, userData_));
    if (answer == kCancelled) logAt(kLogCalls, "%s return error code=%d", "check_cancel", 6);
    return answer;
  }

  // The frame below the base in hdrArray takes its shaded pixels back into the working list,
  // denoised by the RAW denoiser while the other frames are aligned (as they are after a failure);
  // a handle without the denoiser skips the denoise itself.
  Status startRawDenoise() {
    const int k = run_.fnum - 2;
    _tag_RAWImage& frame = frames_[k];
    const _tag_RAWImage& shaded = run_.hdrArray[k];
    const auto takeShaded = [&] {
      std::memcpy(frame.data, shaded.data, size_t{2} * shaded.i32Width * shaded.i32Height);
    };
    if (!handle_->hPureluxHandle) {
      takeShaded();
      logAt(kLogSteps, "Pureluxcpu_Init skipped: the handle holds no RAW denoiser");
      return kOk;
    }
    PureluxParam& param = *handle_->pPureluxParam;
    param.iInBits = param.iOutBits = frame.depth;
    param.iGain = saturateCast<int32_t>(frame.totalGain);
    param.fGainR = param.fGainG = param.fGainB = 1;
    std::ranges::fill(param.reserved, 0);
    param.iHeight = frame.i32Height;
    param.iWidth = frame.i32Width;
    param.iBayerCode = bayerCodeOf(frame.bayer);
    const Status code = runStep(watch_, "Pureluxcpu_Init", [&] {
      return Pureluxcpu_Init(hMemMgr_, handle_->hPureluxHandle, &param);
    });
    if (code != kOk) {
      takeShaded();
      logAt(kLogFailures, "Pureluxcpu_Init fail and return %d", code);
      Pureluxcpu_UnInit(hMemMgr_, handle_->hPureluxHandle, &param);
      return code;
    }
    rawDenoising_ = true;
    // The denoiser reads the shaded pixels, which nothing changes while it runs, and writes the
    // frame: it needs no frame-sized result of its own.
    const auto* source = static_cast<const uint16_t*>(shaded.data);
    uint16_t* samples = static_cast<uint16_t*>(frame.data);
    runStep(watch_, "Run_Purelux_GPU_thread", [&] {
      pureluxTask_ = {source, samples, kOk};
      rawWorker_.startOrRun([this] { pureluxTask_.result = purelux_gpu_thread(pureluxTask_); });
    });
    return kOk;
  }

  // The RAW denoiser's worker: Purelux on one frame, in place.
  Status purelux_gpu_thread(const PureluxTask& task) {
    StopWatch watch("Purelux -||");
    return runStep(watch, "Purelux", [&] {
      return Purelux(handle_->hPureluxHandle, handle_->pPureluxParam, task.source, task.samples,
                     callback_, userData_);
    });
  }

  // Joins the RAW denoiser's worker and gives its buffers back; its code, a cancel among them.
  Status waitAIThread() {
    if (!rawDenoising_) return kOk;
    rawDenoising_ = false;
    runStep(watch_, "End_Purelux_GPU_thread", [&] { rawWorker_.join(); });
    runStep(watch_, "Pureluxcpu_UnInit", [&] {
      return Pureluxcpu_UnInit(hMemMgr_, handle_->hPureluxHandle, handle_->pPureluxParam);
    });
    if (pureluxTask_.result == kCancelled) {
      logAt(kLogCalls, "%s return error code=%d", "check_cancel", 6);
    } else if (pureluxTask_.result != kOk) {
      logAt(kLogFailures, "Purelux fail and return %d", pureluxTask_.result);
    }
    return pureluxTask_.result;
  }

  // Homographies and ghost masks on thumbnails.
  Status alignExposures(RAW_HDR& hdr) {
    runStep(watch_, "get_warp_martix", [&] { get_warp_martix(hdr); });
    ZEPHYL_TRY(runStep(watch_, "deghost_hardmask",
                       [&] { return deghost_hardmask(hdr, quarterShading_); }));
    if (notState3_ && tuning_.low_awb_switch) {
      zvk::Mat gains(frames_[0].i32Height, frames_[0].i32Width, zvk::k16UC1);
      runStep(watch_, "adjust_lowImg_awb", [&] {
        adjust_lowImg_awb(run_.hdrArray[0], frames_[0], hdr.blue_weight, gains, &param_->lsc_table);
      });
    }
    if (param_->vqFaceInfo.lFaceNum != 0) {
      runStep(watch_, "portraitThumbnail",
              [&] { portraitThumb_ = portraitThumbnail(hdr, run_.hdrArray, run_.fnum); });
    }
    releaseReferenceCopy(hdr);
    return kOk;
  }

  // The faces' thumbnail was the last use of the reference level's shaded copy, which would
  // otherwise stay resident beside the RAW denoiser and the burst fusion.
  void releaseReferenceCopy(RAW_HDR& hdr) {
    _tag_RAWImage& reference = run_.hdrArray[run_.fnum - 1];
    zvk::Mat& copy = run_.copies[0];
    if (copy.empty() || reference.data != copy.data) return;
    reference.data = nullptr;
    hdr.frame_images[run_.fnum - 1] = zvk::Mat();
    copy.release();
  }

  // The full-size warp of the levels below the RAW denoiser's. It needs nothing of the denoiser,
  // but waits for it: the denoiser's networks and the burst fusion's images are the largest things
  // a capture holds, and the warped levels would add to them.
  void warpDarkerLevels(RAW_HDR& hdr) {
    if (notState3_) {
      runStep(watch_, "raw_warp_denoise_demosaic", [&] {
        raw_warp_denoise_demosaic(hdr, frames_, run_.mfarray, param_->outRect, luma_);
      });
    } else {
      runStep(watch_, "raw_warp_denoise_demosaic_se", [&] {
        raw_warp_denoise_demosaic_se(hdr, frames_, run_.mfarray, param_->outRect, luma_);
      });
    }
  }

  // The RAW denoiser's frame, once the denoiser is done with it: purple fringes, sharpening when
  // the tuning asks for it, and part of the noise put back.
  Status finishRawDenoise() {
    const int k = run_.fnum - 2;
    runStep(watch_, "reduce_raw_purple", [&] { reduce_raw_purple(frames_[k], GlobalCameraMode); });
    if (tuning_.raw_sharp_strength) {
      zvk::Mat frame = frames_[k].mat();
      zvk::Mat sharpened(frame.rows, frame.cols, zvk::k16SC1);
      const _tag_RAWImage& base = run_.mfarray[0];
      const Status code = runStep(watch_, "raw_sharp", [&] {
        return raw_sharp(frame, sharpened, base.bayer, base.depth, tuning_.raw_sharp_strength);
      });
      if (code != kOk) {
        logAt(kLogFailures, "raw_sharp fail and return %d", code);
        return code;
      }
    }
    runStep(watch_, "backfill_raw_nosie",
            [&] { backfill_raw_nosie(run_.hdrArray[k], frames_[k], tuning_.ai_intensity_low); });
    return kOk;
  }

  // The portrait and face masks before the last warp, the sky after it.
  Status makeMasks(RAW_HDR& hdr, bool portraitAndFace) {
    if (portraitAndFace) {
      zvk::Mat portrait, face;
      const Status code = runStep(watch_, "getportraitmask", [&] {
        if (param_->vqFaceInfo.lFaceNum == 0) return 0;
        return portraitMasks(portraitThumb_, portrait, face, &param_->vqFaceInfo);
      });
      portraitThumb_.release();
      if (code != kOk) {
        logAt(kLogFailures, "getportraitmask fail and return %d", code);
        return code;
      }
      hdr.face_mask = face;
      hdr.portrait_mask = portrait;
      watch_.lap("get_face_mask");
      return kOk;
    }
    const Status code = runStep(watch_, "get_sky_mask", [&] { return get_sky_mask(hdr); });
    if (code != kOk) logAt(kLogFailures, "get_sky_mask fail and return %d", code);
    return code;
  }

  // The RGB steps on the fused reference.
  void refineColour(RAW_HDR& hdr) {
    runStep(watch_, "reduce_rgb_purple", [&] {
      reduce_rgb_purple(run_.mfarray[0], bgr_, GlobalCameraMode, param_->ai_model_index_rgb);
    });
    Step(watch_, "backfill_rgb_noise_channel_lum_mask", "backfill_rgb_noise_channel").run([&] {
      backfill_rgb_noise_channel_lum_mask(planes_, bgr_, hdr.portrait_mask, hdr.face_mask,
                                          kWorkingBits, tuning_.ai_intensity,
                                          tuning_.ai_portrait_intensity, tuning_.ai_face_intensity);
    });
    runStep(watch_, "ApplyRawSat", [&] { ApplyRawSat(bgr_, hdr.face_mask, tuning_.saturation); });
  }

  void prepareFusionFrames(RAW_HDR& hdr) {
    if (notState3_) {
      runStep(watch_, "raw_warp_demosaic_preprocess",
              [&] { raw_warp_demosaic_preprocess(hdr, frames_, luma_); });
    } else {
      runStep(watch_, "raw_warp_demosaic_preprocess_se", [&] {
        raw_warp_demosaic_preprocess_se(hdr, frames_, run_.mfarray, param_->outRect, luma_);
      });
    }
  }

  Status fuseExposures(RAW_HDR& hdr) {
    if (notState3_) {
      return runStep(watch_, "bgr_hdr",
                     [&] { return bgr_hdr(hdr, run_.mfarray, bgr_, luma_, param_, tuning_); });
    }
    return runStep(watch_, "bgr_helvar",
                   [&] { return bgr_helvar(hdr, run_.mfarray, bgr_, luma_, tuning_); });
  }

  void writePicture() {
    logAt(kLogCalls,
          "Output   # width=%d,height=%d,step0=%d,step1=%d,ppu8plane[0]=%p,ppu8plane[1]=%p",
          output_->i32Width, output_->i32Height, output_->pi32Pitch[0], output_->pi32Pitch[1],
          static_cast<void*>(output_->ppu8Plane[0]), static_cast<void*>(output_->ppu8Plane[1]));
    writeOutput(bgr_, kWorkingBits, run_.mfarray[0].ccm, *output_);
  }

  void* hMemMgr_;
  DuskweaveHandle* handle_;
  const Frames& input_;
  Frames frames_;
  DUSKW_Param* param_;
  const OvraImage* output_;
  ProcessCallback callback_;
  void* userData_;
  const bool notState3_;

  StopWatch watch_{"Duskweave_RGB_Run_Main -||"};
  effect_param tuning_;
  RunFrames run_;
  zvk::Mat bgr_;   // the burst fusion's, once the worker has been joined
  zvk::Mat luma_;  // the output's luma plane, scratch until the picture is written
  std::vector<zvk::Mat> planes_;
  zvk::Mat quarterShading_;
  zvk::Mat portraitThumb_;  // of the reference, made before its shaded copy is released
  BurstJob job_;
  bool joined_ = false;
  bool rawDenoising_ = false;  // between a successful Pureluxcpu_Init and the join
  PureluxTask pureluxTask_;
  // Last, so that they are joined before anything they use is released.
  Thread rawWorker_;
  Thread worker_;
};

}  // namespace

int32_t bayerCodeOf(int pattern) {
  switch (pattern) {
    case QBP_GRBG:
      return 2;
    case QBP_GBRG:
      return 3;
    case QBP_BGGR:
      return 0;
    default:
      return 1;
  }
}

bool openLowPurelux(const Frames& frames) {
  if (!isModeIn(GlobalCameraMode, kLowPureluxModes)) return false;
  return GlobalLuxIndex > 480 ||
         (GlobalLowIspGain > 1.5f && std::abs(frames.front().ev - frames.back().ev) < 8.0f);
}

Status Duskweave_RGB_Run(void* hMemMgr, DuskweaveHandle* handle, Frames* frames, DUSKW_Param* param,
                         const OvraImage* output, ProcessCallback callback, void* userData) {
  const FunctionLog function("Duskweave_RGB_Run");
  set_global_params(handle, *frames, param);
  StopWatch watch("Duskweave_Run -|");
  Status code = kOk;
  {
    Step step(watch, "Duskweave_Run_Main");
    NightRun run(hMemMgr, handle, *frames, param, output, callback, userData);
    code = step.returns(run.run());
  }
  return code;
}

}  // namespace zephyl
