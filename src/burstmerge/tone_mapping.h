// The local tone mapping of a merged 10-bit Bayer frame: two synthetic exposures of its luminance,
// fused by a Laplacian pyramid, optionally drawn to the brighter one on faces, then three tone
// curves; the result is a gain for every cell.
#pragma once

#include <cstdint>

#include "burstmerge/records.h"
#include "burstmerge/resample.h"

namespace zephyl {

// A gain in Q6 (64 = 1) for every cell of the merged image (12-bit samples), held to 32..512.
// kOutOfMemory with nothing written; kBadArgument for a format other than the 10-bit RAW codes.
Status TonemappingBayerResultWithGuided(void* memory, const OvraImage* image, uint16_t* gainMap,
                                        int w2, int h2, const HelvarRawLevels* levels,
                                        uint32_t mode, const uint32_t black[4], float ispGain,
                                        const HelvarGammaCurve* gamma, HelvarRunTuning* tuning);

// Tone-maps the merged image in place (14-bit samples in, the frames' 10 bits out).
Status HelvarToneMapMerged(void* memory, HelvarHandle* handle, OvraImage* out,
                           HelvarRunTuning* tuning);

// The fused luminance (about 12 bits) to 10-bit tone-mapped values through a gamma, a highlight
// and an S-curve built from the tuning (null: neutral). Every sample of `out` is written.
void HelvarToneCurveMap(uint16_t* out, const int16_t* in, int w, int h,
                        const HelvarRunTuning* tuning);

// Filters plane 0 of `input` (8 bits) under a three-channel guide over the region (null: all),
// into plane 0 of `output`, which may be the input. kOutOfMemory leaves the output unchanged.
Status HelvarColorGuidedFilter(void* memory, const OvraImage* guide, const OvraImage* input, int r,
                               const OvraRect* region, OvraImage* output, double eps);

// The three channel rows of guide row y for the columns -r .. W + r - 1 counted from `left`, into
// arrays addressable from -r; columns beyond the image repeat its edge column.
void HelvarGuideRowFetch(const OvraImage* guide, int r, int left, int W, int y, uint8_t* out0,
                         uint8_t* out1, uint8_t* out2);

// Halves a signed plane with 1 2 1 weights each way; pitches count samples.
void HelvarPyramidReduce(const int16_t* src, int srcPitch, int w, int h, int16_t* dst,
                         int dstPitch);

// The (2r + 1) x (2r + 1) mean of an 8-bit plane in place, with repeated edges.
Status HelvarBoxMean8u(void* memory, uint8_t* plane, int w, int h, int pitch, int r, int mode);

}  // namespace zephyl
