// The record of a capture's inputs in the pipeline's log.
#pragma once

#include "runstate/globals.h"

namespace zephyl {

// The first frame must have the parameter block's size, and the output must exist.
void param_log(void* hMemMgr, DuskweaveHandle* handle, const Frames& frames, int fnum,
               const DUSKW_Param* pDwaram, const OvraImage* pImgOut);

}  // namespace zephyl
