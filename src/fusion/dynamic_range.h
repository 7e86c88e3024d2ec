// The dynamic-range module: tone-maps one plane of 10-bit values in place.
//
// A gain read from the local log contrast lifts dark regions and holds back bright ones, fades to
// unity in the highlights, and is smoothed along the image's edges. A global S-curve follows.
//
// Call order: DRO_Create, DRO_Process, DRO_Destroy, all with one memory manager (null is the heap).
// A context serves one thread.
#pragma once

#include <cstdint>

#include "imgcore/ovra_image.h"

namespace zephyl {

struct DRO_Context;

struct DRO_Params {
  uint32_t gainStrength;  // read as signed; none from 0 down
  uint32_t reserved;
  uint32_t contrastStrength;  // 0 to 100; more counts as 20
};

// Returns 0 or 4. After a failure the context, if there is one, must still be destroyed.
[[nodiscard]] Status DRO_Create(void* memory, DRO_Context** context);

// Processes one image of a RAW format, whose samples are codes or, with `linear`, linear light; the
// result is coded in both cases. Samples outside 0..1023 count as the nearest end.
// Returns 0; 2 for a null pointer, a count other than 1, or sides that are not even and positive;
// 3 for an unknown format; 4 when memory runs out. A failure leaves the image unchanged.
[[nodiscard]] Status DRO_Process(void* memory, DRO_Context* context, const OvraImage* images,
                                 int count, const OvraImage* reserved, const DRO_Params* params,
                                 int linear);

// Returns 0, or 4 for a null context.
Status DRO_Destroy(void* memory, DRO_Context* context);

// Indexed by the 16-bit pattern of a log contrast.
inline constexpr int kGainTableSize = 65536;

// Gains about `base` that rise with the log contrast and level off at exp(+-0.0266 strength).
void DRO_BuildGainTable(uint16_t* table, int64_t strength, int base);

}  // namespace zephyl
