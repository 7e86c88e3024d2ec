// The scene segmenter: labels the sky of an 8-bit image with the built-in network, on the GPU.
// All its memory comes from the caller's manager, and it logs nothing.
#pragma once

#include <cstdint>

#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

inline constexpr uint8_t kSkyLabel = 11;  // everything else is 0
inline constexpr int kSkyNetSide = 384;
inline constexpr Status kSkyForwardFailed = -1;

struct TerravuHandle;

const ComponentVersion* TERRAVU_GetVersion();

// After a failure the handle is null.
Status TERRAVU_Init(void* manager, TerravuHandle** handle);

// `source` is BGR, RGB or YUV (kUnsupported otherwise), at least kSkyNetSide on both sides
// (kBadArgument). `rotation` is the clockwise turn that makes it upright: 0, 90, 180 or 270, or the
// codes 1 (90), 2 (270) and 3 (180). `mask` gets the source's size and a pitch of its width rounded
// up to 4, whatever it held, and its plane must have room for that.
Status TERRAVU_Terravumentation(TerravuHandle* handle, const OvraImage* source,
                                const uint16_t* rotation, OvraImage* mask);

// Accepts null.
Status TERRAVU_UnInit(TerravuHandle* handle);

// TERRAVU_Init with a network of the caller's.
struct EngineModel;
Status initSkySegmenter(void* manager, TerravuHandle** handle, const EngineModel& model);

}  // namespace zephyl
