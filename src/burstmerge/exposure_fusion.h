// Adds an extra exposure to the merged frame: where the extra frame's small image differs from the
// first frame's (outside the regions that changed in the scene), the difference is smoothed under
// the frames' own edges, enlarged and added to the output.
#pragma once

#include "burstmerge/records.h"
#include "fusion/guided_filter.h"
#include "fusion/labeller.h"

namespace zephyl {

// The change mask of `other` against `base` (three-plane 8-bit images of one size) into `mask`:
// regions of at least 10 pixels and 3 across whose colours have no near match close by.
// `copyOut`, if given, also receives the mask before its regions are filtered, grown by 1.
Status HelvarBuildChangeMask(void* memory, const OvraImage* base, const OvraImage* other,
                             OvraImage* mask, OvraImage* copyOut);

// City-block erosion and dilation of an 8-bit mask by d (1 to 253) within rect (null: all).
// The number of pixels removed or added.
// The library's labeller: over the shared one, with its own filter and mask.
Status HelvarLabelerCreate(void* memory, CCL_Context* labeler, int left, int top, int width,
                           int height, int pitch, int rows, int capacity);
// The number of regions of `value`, or a negative code when memory runs out.
int HelvarLabelRegions(void* memory, CCL_Context* labeler, const uint8_t* plane, int connectivity,
                       uint8_t value, bool relabel);
// Removes the regions whose area lies outside minArea..maxArea, whose box is narrower than minSide
// either way or spans maxSide or more; a removed record's id becomes -1. With `relabel` the rest
// are numbered again from 0, their records move to the front and the label plane follows.
void HelvarFilterRegions(void* memory, CCL_Context* labeler, int64_t maxArea, int minArea,
                         int minSide, int maxSide, bool relabel);
// 255 on every pixel of a region still kept, 0 elsewhere; kBadArgument when the image is not the
// labeller's size.
Status HelvarRegionsToMask(const CCL_Context* labeler, OvraImage* image);
void HelvarLabelerRelease(void* memory, CCL_Context* labeler);

int HelvarErodeMask(uint8_t* plane, int pitch, int width, int height, int d, const OvraRect* rect);
int HelvarDilateMask(uint8_t* plane, int pitch, int width, int height, int d, const OvraRect* rect);

// Enlarges an 8-bit map of signed values by 2 to the power s into dst over rect (null: all).
Status HelvarUpsampleGray(void* memory, const OvraImage* grid, OvraImage* dst, const OvraRect* rect,
                          int s);

// One filter between its creation and release: the job, the images, the rectangle and a result
// plane of the guide's size, all from the manager.
struct HelvarGuidedFilterContext {
  GuidedFilterJob job;
  const OvraImage* guide;
  OvraImage* output;
  OvraRect region;
  uint8_t* result;
};
// Null when memory runs out. The window sums are made as the filter runs, so priming them here
// would change nothing.
HelvarGuidedFilterContext* HelvarGuidedFilterCreate(void* memory, const OvraImage* guide,
                                                    const OvraImage* input, int r,
                                                    const OvraRect* rect, OvraImage* output,
                                                    bool prime, double eps);
// A null context is ignored.
void HelvarGuidedFilterRelease(void* memory, HelvarGuidedFilterContext* context);
// The guided filter of the fusion's corrections: channel 0 of `input`, whose bytes are signed
// values offset by 128, under channel 0 of `guide`, into `output` the same way.
// kOutOfMemory when memory runs out.
Status HelvarGuidedFilter(void* memory, const OvraImage* guide, const OvraImage* input, int r,
                          const OvraRect* rect, OvraImage* output, double eps);

// Needs the handle's small images of the first and the extra frame (the alignment copies of its
// first and last frame), its reference image R and room for its correction image C and change
// mask M, all of one size and 4:4:4; the first of `frames` and `output` are 4:2:0 YUV with
// interleaved chroma. kBadArgument when any of them is missing or does not fit.
Status HelvarExposureFusion(void* memory, HelvarHandle* handle, const OvraImage frames[],
                            int32_t extraFrame, OvraImage* output, void* spare,
                            HelvarRunTuning* tuning);

}  // namespace zephyl
