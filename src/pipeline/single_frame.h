// The short way from one RAW frame to the output, and the two steps of it that a capture shares.
#pragma once

#include <cstdint>

#include "imgcore/mat.h"
#include "imgcore/status.h"
#include "runstate/frame.h"

namespace zephyl {

// Shading, gains, demosaic and output conversion. Corrects the frame's own samples in place, and
// uses no state of the pipeline.
Status single_frame_demosaic(const _tag_RAWImage* frame, const _tag_QEN_LenshadingTable* lsc,
                             const OvraImage* output);

// `bgrout` describes three 16-bit channels of the input's size, with three times its step.
Status BayerRaw_demosaic(const _tag_RAWImage& input, const _tag_RAWImage& bgrout);

// The frame's record, describing `bgr` in place of the mosaic.
_tag_RAWImage describeBgr(const _tag_RAWImage& frame, const zvk::Mat& bgr);

// From linear light to the output's coding: 1,024 entries, rising from 0 to 1023.
const uint16_t* YuvToneCurve();

// Colour matrix, tone curve and conversion of `depth`-bit BGR into the caller's 10-bit planes.
void writeOutput(const zvk::Mat& bgr, int depth, const float* ccm, const OvraImage& output);

}  // namespace zephyl
