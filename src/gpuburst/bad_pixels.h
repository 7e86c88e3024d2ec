// The GPU's share of bad-pixel correction: it classifies the samples of one RAW frame.
//
// A context serves one frame: OclInit, OclBPCStep1, OclUnInit. It has OpenCL objects of its own,
// but its calls must not overlap those of the burst fusion.
#pragma once

#include <cstdint>

#include "zephyl/zephyl.h"

namespace zephyl {

struct OclBPCContext;

enum BadPixelType : uint8_t {
  kSoundPixel = 0,
  kLoneDefect = 1,    // far above all eight neighbours of its colour
  kPairedDefect = 2,  // far above all of them but the largest
};

// Copies the frame's 16-bit samples to the device. Never null: after a failure, which is logged,
// OclBPCStep1 returns its code.
OclBPCContext* OclInit(const OvraImage* frame);

// Writes a BadPixelType for each pixel into plane 0 of typeMap, which has the frame's size and any
// pitch. Pixels within `border` (at least 3) of an edge count as sound. A defect exceeds its
// neighbours `thresholdScale` times, above black. The gains are the white balance of the four Bayer
// positions in Q10. Returns 0 or an OpenCL error.
int OclBPCStep1(OclBPCContext* context, const OvraImage* frame, OvraImage* typeMap,
                const int gains[4], int blackLevel, int border, float thresholdScale);

// Always returns 0.
int OclUnInit(OclBPCContext* context);

}  // namespace zephyl
