// The neural RAW denoiser. It sees a Bayer frame as a padded mosaic of fixed phase, runs tiles of
// 2 x 2 quads through the built-in network on the DSP or the GPU, and crops the result back in
// place (or into a second buffer).
//
//   Purelux_Init                                          once
//     Pureluxcpu_Init, Purelux, Pureluxcpu_UnInit         for each frame
//   Purelux_UnInit
#pragma once

#include <cstdint>

#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct PureluxParam {
  int32_t iInBits;  // significant bits, 1 to 16
  int32_t iOutBits;
  int32_t iGain;  // not read
  float fGainR;   // applied before the network and taken out again after it
  float fGainG;
  float fGainB;
  int32_t reserved[4];
  int32_t iHeight;  // sensor pixels, even
  int32_t iWidth;
  int32_t iModelindex;  // 11 is the built-in model
  int32_t iUse_hta;     // 0 GPU only, 1 DSP with a share for the GPU, 2 DSP only
  int32_t iBayerCode;   // 0 BGGR, 1 RGGB, 2 GRBG, 3 GBRG; a higher code is taken as it lies
  int32_t iAdd_noise;   // 1 dithers the result
  // Percent, one value for each quad of the frame (height / 2 rows of width / 2), for the models
  // that take a noise map; may be null.
  const uint8_t* pNoiseMap;
};
static_assert(sizeof(PureluxParam) == 72);

class PureluxHandle;

const ComponentVersion* Purelux_GetVersion();
void Purelux_GetDefaultParam(PureluxParam* param);

// Fixes model, device and dither. kBadArgument for a model that is not built in; the codes of the
// DSP runtime and the engine are passed on. Release the handle after a failure too.
Status Purelux_Init(PureluxHandle** handle, const PureluxParam* param);

// Takes the buffers for a frame of the size in `param` from `manager` (null: the heap). Both
// sides must be even: kBadArgument otherwise, and for a handle whose init failed.
Status Pureluxcpu_Init(void* manager, PureluxHandle* handle, const PureluxParam* param);

// Denoises `frame` (packed rows), which has the size given to Pureluxcpu_Init. `callback` may be
// null and is asked from several threads at once. A failure or kCancelled leaves the frame as it
// was; kOutOfMemory when Pureluxcpu_Init has not succeeded.
Status Purelux(PureluxHandle* handle, const PureluxParam* param, uint16_t* frame,
               ProcessCallback callback, void* userData);

// Purelux from `source` into `frame`, buffers of that size (one buffer: the in-place form):
// afterwards `frame` holds the denoised frame, or a copy of `source` after a failure or kCancelled.
// On the processor the tiles write into `frame` directly, and the frame-sized result of the
// in-place form is never touched.
Status Purelux(PureluxHandle* handle, const PureluxParam* param, const uint16_t* source,
               uint16_t* frame, ProcessCallback callback, void* userData);

// Gives the frame's buffers back. Call it before the manager ends.
Status Pureluxcpu_UnInit(void* manager, PureluxHandle* handle, const PureluxParam* param);

// Accepts null.
Status Purelux_UnInit(PureluxHandle* handle);

// Purelux_Init with a network of the caller's, whatever the model id.
struct DenoiserModel;
Status initRawDenoiser(PureluxHandle** handle, const PureluxParam* param,
                       const DenoiserModel* model);

}  // namespace zephyl
