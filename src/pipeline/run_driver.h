// One capture from the burst's RAW frames to the caller's 10-bit picture.
#pragma once

#include "imgcore/status.h"
#include "runstate/globals.h"
#include "zephyl/zephyl.h"

namespace zephyl {

// `frames` is the caller's list, which the run does not reorder; the run changes their samples.
// 0; the first stage's code after a single-frame picture; or a stop's code.
Status Duskweave_RGB_Run(void* hMemMgr, DuskweaveHandle* handle, Frames* frames, DUSKW_Param* param,
                         const OvraImage* output, ProcessCallback callback, void* userData);

// The camera modes in which a fast-moving low light turns the RAW denoiser on for the dark frames.
inline constexpr int32_t kLowPureluxModes[] = {1430, 1431};

// The RAW denoiser's code for a Bayer pattern: 1 for RGGB and for any value that is no pattern.
int32_t bayerCodeOf(int pattern);

// Whether the dark frames get the RAW denoiser of their own, from the run's globals and the burst.
bool openLowPurelux(const Frames& frames);

}  // namespace zephyl
