// The two demosaics on the GPU. Each fills the handle's B, G and R planes from a corrected mosaic
// that has their pitch. Samples are signed and stay within +-kFullScale.
#pragma once

#include "gpuburst/handle.h"

namespace zephyl::gpuburst {

void OclMfDemosaicPPG(OclMfHandle& handle, const OclMem& mosaic);

// Needs the AHD buffers. Interpolated reds and blues are held to lo..hi.
void OclMfDemosaicAHD(OclMfHandle& handle, const OclMem& mosaic, int lo, int hi);

}  // namespace zephyl::gpuburst
