// The merge of an aligned burst: the tone table and noise of the capture, the tile merge, and then
// either the frames' own bit depth again or a local tone mapping of the result.
#pragma once

#include <cstdint>

#include "burstmerge/records.h"

namespace zephyl {

// maxIndex + 1 entries of an 8-bit tone curve over the values above `black`, brightened by `gain`.
void HelvarBuildToneLut(uint8_t* lut, int black, int maxIndex, float spare, float gain);

// The merge's 1,024-entry tone table for frames of `format`, over their first black level (in the
// frames' own bits), brightened by a tenth.
void HelvarBuildMergeToneLut(uint8_t* lut, uint32_t black, uint32_t format);

// The merge's noise strength for the handle's noise level: 1.2 per level, never below 1.2.
float HelvarMergeNoiseStrength(uint32_t noiseLevel);

void HelvarComputeNoiseParams(HelvarNoiseParams* out, float strength, float sensorGain,
                              float ispGain, float extraGain);

// Surrounds a w x h map by repeated edges in a W x H one, one sample in from the top and left.
Status HelvarPadPlane(const int16_t* src, int w, int h, int16_t* dst, int W, int H);

// Bilinear enlargement by 2 to the power s of a padded grid, over rect (null: all of dst).
// One destination row of HelvarUpsampleGain, columns x0 to x1 - 1.
void HelvarUpsampleGainRow(int16_t* out, int x0, int x1, int gy, int fy, const int16_t* grid,
                           int gridWidth, const void* spare, int gridPitch, int s);
Status HelvarUpsampleGain(int16_t* dst, int width, int height, int dstPitch, const int16_t* grid,
                          int gridWidth, int gridHeight, int gridPitch, const OvraRect* rect,
                          int s);

// Merges m frames into out and the handle's quarter-size result. 0, or what failed.
Status FastBurstDenoise(void* memory, HelvarHandle* handle, const OvraImage frames[], int m,
                        int toneMap, OvraImage* out, HelvarRunTuning* tuning, void* valueA,
                        void* valueB);

// The run's entry into the merge: passes its arguments on to FastBurstDenoise unchanged.
Status HelvarRunBurstDenoise(void* memory, HelvarHandle* handle, const OvraImage frames[], int m,
                             int toneMap, OvraImage* out, HelvarRunTuning* tuning, void* valueA,
                             void* valueB);

}  // namespace zephyl
