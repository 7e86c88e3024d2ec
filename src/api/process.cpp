// The export that develops a burst.
#include "api/instance.h"

int64_t QEN_ZEPHYL_Process(void*, const SrcFaceInfo*, const CameraInfo*, InputInfo*,
                           const OuterEffectParam*, int32_t, int32_t[4], ProcessCallback, void*,
                           int32_t, int32_t, int32_t) {
  return zephyl::kUnsupported;
}
