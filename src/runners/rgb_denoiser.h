// The neural RGB denoiser. It cuts a 16-bit three-channel image into overlapping tiles, runs each
// through the built-in network on the DSP or the GPU, and blends the results in place.
#pragma once

#include <cstdint>

#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct PureluxRGBParam {
  int32_t iRawformat;  // order of a pixel's samples: 0 B, G, R; 1 G, B, R; 2 R, G, B
  int32_t iInBits;     // significant bits, 1 to 16
  int32_t iOutBits;
  int32_t iHeight;
  int32_t iWidth;
  int32_t iModelindex_rgb;      // 34 is the built-in model
  int32_t iUse_hta_rgb;         // 0 GPU only, 1 DSP with a share for the GPU, 2 DSP only
  int32_t iNoiseLevel;          // percent, for models that take one
  ProcessCallback pfnCallback;  // may be null; asked from several threads at once
  void* pUserData;
  int64_t lReserved;
};
static_assert(sizeof(PureluxRGBParam) == 56);

class PureluxRGBHandle;

const ComponentVersion* Purelux_RGB_GetVersion();
void Purelux_RGB_GetDefaultParam(PureluxRGBParam* param);

// Fixes size, model, device and callback. kBadArgument for a model that is not built in; the codes
// of the DSP runtime and the engine are passed on. Release the handle after a failure too.
Status Purelux_Init_RGB(PureluxRGBHandle** handle, const PureluxRGBParam* param);

// Denoises `image` (packed rows), taking the channel order and the bit depths from `param`. A
// failure leaves the image as it was. So does a cancel, which returns kOk. kBadArgument for a
// handle whose init failed.
Status Purelux_RGB(PureluxRGBHandle* handle, const PureluxRGBParam* param, uint16_t* image);

// kFailed for a null handle.
Status Purelux_UnInit_RGB(PureluxRGBHandle* handle);

// Purelux_Init_RGB with a network of the caller's, whatever the model id.
struct DenoiserModel;
Status initRgbDenoiser(PureluxRGBHandle** handle, const PureluxRGBParam* param,
                       const DenoiserModel* model);

}  // namespace zephyl
