// The exports that name a burst's base frame.
#include "api/instance.h"

using namespace zephyl;

int64_t QEN_ZEPHYL_GetBaseFrameIndex() {
  return runExport("QEN_ZEPHYL_GetBaseFrameIndex", [] {
    if (isBypassed()) return kOk;
    apiLog("This version not support the API");
    return kUnsupported;
  });
}

int64_t QEN_ZEPHYL_GetBaseFrameIndexV3(const InputInfo*, const RawInfo*, const SrcFaceInfo*,
                                       int32_t, int32_t, int32_t*, int32_t, int32_t, int32_t,
                                       int32_t*, void*, void*) {
  return kUnsupported;
}
