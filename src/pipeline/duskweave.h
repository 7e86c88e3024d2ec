// The night pipeline as the exports see it. One instance is processed at a time.
#pragma once

#include "imgcore/status.h"
#include "runstate/globals.h"

namespace zephyl {

const ComponentVersion* Duskweave_GetVersion();

// Sets the pipeline's log level and creates the components that outlive a capture. kBadArgument for
// parameters out of range. After any other failure the handle exists, and must be released.
Status Duskweave_Init(void* hMemMgr, DuskweaveHandle** phHandle, const DUSKW_Param* param);

Status Duskweave_Uninit(void* hMemMgr, DuskweaveHandle* hAlgHandle);

// The frame that a capture of `frames` (in the caller's order) would take as its base: the sharpest
// of the leading frames of the brightest exposure. Its index in the caller's order, 0 for none.
// `faces` must not be null; the frames must be readable.
int Duskweave_RefIndex(const Frames* frames, const faceInfo* faces);

}  // namespace zephyl
