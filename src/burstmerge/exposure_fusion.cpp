/*
 * Carries brightness and colour from a burst's last frame over to its first by way of small
 * corrections. The differences are measured on low-resolution copies, bridged where the scene has
 * changed, smoothed by a guided filter, enlarged, filtered again along the edges of the full-size
 * frame and added to it. The change mask supports this with erosion, dilation and connected
 * regions. Corrections travel as bytes offset by 128, and each step relies on that convention. The
 * order matters: holes are filled before the first filter, which would otherwise spread the false
 * differences. The handle's low-resolution correction and mask images are overwritten on the way.
 */
#include "burstmerge/exposure_fusion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "burstmerge/images.h"
#include "fusion/guided_filter.h"
#include "fusion/labeller.h"
#include "imgcore/ovra_image.h"
#include "raw/histogram_match.h"

namespace zephyl {
namespace {

// Largest differences that still count as the same colour: a luma difference of 9 matches and one
// of 10 does not.
constexpr int kLumaMatch = 9;
constexpr int kChromaMatch = 4;
constexpr int kSmallestRegion = 10;
constexpr int kNarrowestRegion = 3;
constexpr uint8_t kZero = 128;  // corrections are signed bytes offset by 128
constexpr int kRegionCapacity = kMaxRegions;

// Null images and images without a first plane count as different, so callers can pass unchecked
// pointers. Pitches are not compared and may differ.
bool sameLayout(const OvraImage* a, const OvraImage* b) {
  return a != nullptr && b != nullptr && a->ppu8Plane[0] != nullptr && b->ppu8Plane[0] != nullptr &&
         a->u32PixelArrayFormat == b->u32PixelArrayFormat && a->i32Width == b->i32Width &&
         a->i32Height == b->i32Height;
}

uint8_t& at(const OvraImage& image, int plane, int x, int y) {
  return planeRow(image, plane, y)[x];
}

// 255 where `other` has no pixel of a near colour in `base` within the radius.
void HelvarChangeMask(const OvraImage& base, const OvraImage& other, OvraImage& mask, int radius) {
  const int w = base.i32Width;
  const int h = base.i32Height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int Y = at(other, 0, x, y), U = at(other, 1, x, y), V = at(other, 2, x, y);
      const auto near = [&](int bx, int by) {
        return std::abs(at(base, 0, bx, by) - Y) <= kLumaMatch &&
               std::abs(at(base, 1, bx, by) - U) <= kChromaMatch &&
               std::abs(at(base, 2, bx, by) - V) <= kChromaMatch;
      };
      // The same position is tried first, as it settles unchanged pixels at once. Otherwise the
      // search runs through the square around it, skips positions outside the image and stops at
      // the first match. All three planes are read at the same coordinates, so they must have full
      // size.
      bool matched = near(x, y);
      for (int dy = -radius; dy <= radius && !matched; ++dy) {
        for (int dx = -radius; dx <= radius && !matched; ++dx) {
          const int bx = x + dx, by = y + dy;
          if (bx >= 0 && by >= 0 && bx < w && by < h) matched = near(bx, by);
        }
      }
      at(mask, 0, x, y) = matched ? 0 : 255;
    }
  }
}

// City-block distances to the nearest pixel that `isSource` picks, held to 255.
std::vector<int> distances(const uint8_t* plane, int pitch, int w, int h, bool toZero,
                           const OvraRect& r) {
  const int rw = r.right - r.left;
  const int rh = r.bottom - r.top;
  std::vector<int> d(static_cast<size_t>(rw) * rh);
  const auto value = [&](int x, int y) {
    return plane[static_cast<ptrdiff_t>(r.top + y) * pitch + r.left + x];
  };
  const auto D = [&](int x, int y) -> int& { return d[static_cast<size_t>(y) * rw + x]; };
  for (int y = 0; y < rh; ++y) {
    for (int x = 0; x < rw; ++x) {
      // With toZero the sources are the zero pixels, as erosion needs, and otherwise the nonzero
      // ones. Pixels outside the rectangle are not looked at.
      const bool source = toZero ? value(x, y) == 0 : value(x, y) != 0;
      if (source) {
        D(x, y) = 0;
        continue;
      }
      // For the erosion the world beyond the image counts as background.
      int best = 255;
      // This tests the borders of the image, not those of the rectangle, so a rectangle inside the
      // image gets no such background around it.
      if (toZero &&
          (r.left + x == 0 || r.top + y == 0 || r.left + x == w - 1 || r.top + y == h - 1))
        best = 1;
      if (x > 0) best = std::min(best, D(x - 1, y) + 1);
      if (y > 0) best = std::min(best, D(x, y - 1) + 1);
      D(x, y) = std::min(best, 255);
    }
  }
  // The first sweep brought distances from the left and from above, and this one adds those from
  // the right and below. With a single source at the end of a row of four, the first sweep leaves
  // 255, 255, 255, 0 and this one makes it 3, 2, 1, 0.
  for (int y = rh - 1; y >= 0; --y) {
    for (int x = rw - 1; x >= 0; --x) {
      if (x + 1 < rw) D(x, y) = std::min(D(x, y), D(x + 1, y) + 1);
      if (y + 1 < rh) D(x, y) = std::min(D(x, y), D(x, y + 1) + 1);
    }
  }
  return d;
}

int morph(uint8_t* plane, int pitch, int width, int height, int d, const OvraRect* rect,
          bool erode) {
  // Distances stop at 255, so a d of at most 253 stays clear of that cap, and a mask without a
  // source is not altered by mistake. For other values of d the plane is left as it is and 0 is
  // returned.
  if (d < 1 || d > 253 || plane == nullptr) return 0;
  const OvraRect r = rect ? *rect : OvraRect{0, 0, width, height};
  const std::vector<int> dist = distances(plane, pitch, width, height, erode, r);
  int changed = 0;
  const int rw = r.right - r.left;
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    for (int x = r.left; x < r.right; ++x) {
      const int k = dist[static_cast<size_t>(y - r.top) * rw + (x - r.left)];
      const uint8_t before = row[x];
      // Writing in place is possible because all distances were taken beforehand. Any nonzero
      // input counts as set, the output holds just 0 and 255, and the returned count covers pixels
      // that switched between zero and nonzero. With d = 1 erosion clears the set pixels that
      // touch a zero above, below or beside them.
      row[x] = erode ? (before != 0 && k > d ? 255 : 0) : (k <= d ? 255 : 0);
      changed += (before != 0) != (row[x] != 0);
    }
  }
  return changed;
}

}  // namespace

// The library's labeller steps, over the shared labeller.
Status HelvarLabelerCreate(void* memory, CCL_Context* labeler, int left, int top, int width,
                           int height, int pitch, int rows, int capacity) {
  return CCL_Init(memory, labeler, left, top, width, height, pitch, rows, capacity);
}

// The number of regions of `value`, or a negative code when memory runs out.
int HelvarLabelRegions(void* memory, CCL_Context* labeler, const uint8_t* plane, int connectivity,
                       uint8_t value, bool relabel) {
  return CCL_Label(memory, labeler, plane, connectivity, value, relabel);
}

void HelvarLabelerRelease(void* memory, CCL_Context* labeler) { CCL_Free(memory, labeler); }

// Removes the regions whose area lies outside minArea..maxArea, whose box is narrower than minSide
// either way, or whose box spans maxSide or more (right - left or bottom - top); a removed record's
// id becomes -1. With `relabel` the rest are numbered again from 0 in their order, their records
// move to the front and the label plane follows, removed pixels becoming background.
void HelvarFilterRegions(void* /*memory*/, CCL_Context* labeler, int64_t maxArea, int minArea,
                         int minSide, int maxSide, bool relabel) {
  const std::span regions(labeler->regions.data(),
                          static_cast<size_t>(std::max(labeler->count, 0)));
  std::vector<uint16_t> renumbered(regions.size() + 1, 0);  // by old label; 0 when removed
  int kept = 0;
  for (CCL_Region& region : regions) {
    const int rw = region.right - region.left;
    const int rh = region.bottom - region.top;
    // Box edges are inclusive, so the width is rw + 1: with minSide 3, a box from column 10 to 11
    // is 2 wide and goes. The upper limit is compared with rw itself: for maxSide 100, columns 0
    // to 99 stay and 0 to 100 go.
    if (region.area < minArea || region.area > maxArea || rw + 1 < minSide || rh + 1 < minSide ||
        rw >= maxSide || rh >= maxSide) {
      region.id = -1;
      continue;
    }
    // A label is its region's id plus 1, with 0 for background. The old id must be read here,
    // before the move below can overwrite it.
    renumbered[region.id + 1] = static_cast<uint16_t>(kept + 1);
    if (relabel) {
      // kept does not run ahead of the loop, so the move overwrites no record that is still to be
      // visited.
      regions[kept] = region;
      regions[kept].id = kept;
    }
    ++kept;
  }
  // Without relabelling the label plane and the count keep their old state, and the id of -1 is
  // the sole sign that a region was removed.
  if (!relabel) return;
  for (int k = kept; k < static_cast<int>(regions.size()); ++k) regions[k] = {0, -1, 0, 0, 0, 0};
  // The table holds one entry per region plus the background, so the labels must not exceed the
  // old count.
  for (uint16_t& label : labeler->labels.span()) label = renumbered[label];
  labeler->count = kept;
}

// 255 on every pixel of a region still kept, 0 elsewhere; kBadArgument when the image is not the
// labeller's size.
Status HelvarRegionsToMask(const CCL_Context* labeler, OvraImage* image) {
  if (image->i32Width != labeler->w || image->i32Height != labeler->h) return kBadArgument;
  const std::span regions = regionsOf(*labeler);
  for (int y = 0; y < labeler->h; ++y) {
    const uint16_t* labels = labeler->labels.data() + static_cast<size_t>(y) * labeler->w;
    uint8_t* row = planeRow(*image, 0, y);
    for (int x = 0; x < labeler->w; ++x) {
      const int label = labels[x];
      // The id test makes this work after either kind of filtering: a region removed without
      // relabelling still has its label in the plane, but its id of -1 no longer matches.
      const bool kept = label != 0 && label <= static_cast<int>(regions.size()) &&
                        regions[label - 1].id == label - 1;
      row[x] = kept ? 255 : 0;
    }
  }
  return kOk;
}

namespace {

// Keeps the 4-connected regions of 255 that are large and wide enough, as 255 on 0.
Status keepSolidRegions(void* memory, OvraImage& mask) {
  const int w = mask.i32Width;
  const int h = mask.i32Height;
  // The labeller is given rows of exactly w bytes, so the mask is copied out of its own pitch
  // first.
  std::vector<uint8_t> packed(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(packed.data() + static_cast<size_t>(y) * w, planeRow(mask, 0, y), w);
  CCL_Context context;
  ZEPHYL_TRY(HelvarLabelerCreate(memory, &context, 0, 0, w, h, w, h, kRegionCapacity));
  const int count = HelvarLabelRegions(memory, &context, packed.data(), 4, 255, true);
  if (count < 0) return kOutOfMemory;
  // The upper limits cannot remove anything: no area exceeds w * h and no span reaches the larger
  // side. What goes are regions under 10 pixels or less than 3 wide or high.
  HelvarFilterRegions(memory, &context, int64_t{w} * h, kSmallestRegion, kNarrowestRegion,
                      std::max(w, h), true);
  const Status status = HelvarRegionsToMask(&context, &mask);
  HelvarLabelerRelease(memory, &context);
  return status;
}

// Across each changed region, every plane of the corrections is drawn straight from the region's
// left edge to its right edge, row by row.
Status fillHoles(void* memory, const OvraImage& mask, OvraImage& corrections) {
  const int w = mask.i32Width;
  const int h = mask.i32Height;
  std::vector<uint8_t> packed(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(packed.data() + static_cast<size_t>(y) * w, planeRow(mask, 0, y), w);
  CCL_Context context;
  ZEPHYL_TRY(HelvarLabelerCreate(memory, &context, 0, 0, w, h, w, h, kRegionCapacity));
  if (HelvarLabelRegions(memory, &context, packed.data(), 4, 255, true) < 0) return kOutOfMemory;
  for (const CCL_Region& region : regionsOf(context)) {
    const int span = region.right - region.left;
    // A region one column wide has nothing to draw between, and span is a divisor below.
    if (span == 0) continue;
    for (int plane = 0; plane < 3; ++plane) {
      for (int y = region.top; y <= region.bottom; ++y) {
        // Both end values come from the columns of the region's box, even in rows where the region
        // itself does not reach them. They are read before the row is written, since the loop may
        // write to those same pixels.
        const int left = static_cast<int8_t>(at(corrections, plane, region.left, y) - kZero);
        const int right = static_cast<int8_t>(at(corrections, plane, region.right, y) - kZero);
        for (int x = region.left; x <= region.right; ++x) {
          // Pixels of the box outside the mask keep their measured correction.
          if (packed[static_cast<size_t>(y) * w + x] == 0) continue;
          // From 10 to 30 over a span of 4, the next pixel gets 10 + 1 * 20 / 4 = 15. At both ends
          // the formula returns the value already there.
          const int v = left + (x - region.left) * (right - left) / span;
          at(corrections, plane, x, y) = static_cast<uint8_t>(v + kZero);
        }
      }
    }
  }
  HelvarLabelerRelease(memory, &context);
  return kOk;
}

// A one-plane view on the image's own memory, so writing to it changes the image. The size is
// passed in because chroma planes can be smaller than the image.
OvraImage planeOf(const OvraImage& image, int plane, int width, int height) {
  return singlePlaneImage(OVRA_PAF_GRAY, width, height, image.ppu8Plane[plane],
                          image.pi32Pitch[plane]);
}

}  // namespace

int HelvarErodeMask(uint8_t* plane, int pitch, int width, int height, int d, const OvraRect* rect) {
  return morph(plane, pitch, width, height, d, rect, true);
}

int HelvarDilateMask(uint8_t* plane, int pitch, int width, int height, int d,
                     const OvraRect* rect) {
  return morph(plane, pitch, width, height, d, rect, false);
}

Status HelvarBuildChangeMask(void* memory, const OvraImage* base, const OvraImage* other,
                             OvraImage* mask, OvraImage* copyOut) {
  // The erosion clears specks and thin lines, the region filter drops what is still small, and the
  // last dilation gives the survivors their margin back. Away from the image border, a solid 5 x 5
  // change shrinks to 3 x 3, which is 9 pixels and is dropped, while a 6 x 5 one shrinks to 12
  // pixels and is kept.
  HelvarChangeMask(*base, *other, *mask, 1);
  const int w = mask->i32Width;
  const int h = mask->i32Height;
  HelvarErodeMask(mask->ppu8Plane[0], mask->pi32Pitch[0], w, h, 1, nullptr);
  // The copy is taken before the region filter, so it also keeps the small regions that survive
  // the erosion.
  if (copyOut != nullptr) {
    for (int y = 0; y < h; ++y) std::memcpy(planeRow(*copyOut, 0, y), planeRow(*mask, 0, y), w);
    HelvarDilateMask(copyOut->ppu8Plane[0], copyOut->pi32Pitch[0], w, h, 1, nullptr);
  }
  ZEPHYL_TRY(keepSolidRegions(memory, *mask));
  HelvarDilateMask(mask->ppu8Plane[0], mask->pi32Pitch[0], w, h, 1, nullptr);
  return kOk;
}

namespace {

// The rows of the rectangle, enlarged by 2^s from the signed 8-bit grid.
void HelvarUpsampleGrayRows(void* /*memory*/, const OvraImage* grid, OvraImage* dst,
                            const OvraRect& r, int s) {
  const int S = 1 << s;
  const int gw = grid->i32Width;
  const int gh = grid->i32Height;
  // Columns are clamped so that gx + 1 may pass the last one. Rows are not, so they must be
  // limited by the caller, as upper and lower are below.
  const auto g = [&](int y, int x) {
    return int{static_cast<int8_t>(planeRow<const uint8_t>(*grid, 0, y)[std::clamp(x, 0, gw - 1)])};
  };
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* out = planeRow(*dst, 0, y);
    const int row = y >> s;
    const int fy = y - row * S;
    const int upper = row == 0 ? 0 : row >= gh - 1 ? gh - 1 : row - 1;
    const int lower = row == 0 ? 0 : row >= gh - 1 ? gh - 1 : row;
    if (s == 0) {
      for (int x = r.left; x < r.right; ++x)
        out[x] = static_cast<uint8_t>(g(std::min(row, gh - 1), x));
      continue;
    }
    const int end = std::min<int>(r.right, gw * S - S);
    for (int x = r.left; x < end; ++x) {
      const int gx = x >> s;
      const int fx = x - gx * S;
      const int top = g(upper, gx) * S + (g(upper, gx + 1) - g(upper, gx)) * fx;
      const int bottom = g(lower, gx) * S + (g(lower, gx + 1) - g(lower, gx)) * fx;
      // The shift rounds down, also for negative values, and the cast stores the signed result as
      // a byte in two's complement.
      out[x] = static_cast<uint8_t>((top * S + (bottom - top) * fy) >> (2 * s));
    }
    for (int x = std::max(end, r.left + 1); x < r.right; ++x)
      out[x] = out[std::max(end - 1, r.left)];
  }
}

}  // namespace

Status HelvarUpsampleGray(void* memory, const OvraImage* grid, OvraImage* dst, const OvraRect* rect,
                          int s) {
  // A grid in another format is not an error: the call succeeds and dst keeps its content.
  if (grid->u32PixelArrayFormat != OVRA_PAF_GRAY) return kOk;
  HelvarUpsampleGrayRows(memory, grid, dst,
                         rect ? *rect : OvraRect{0, 0, dst->i32Width, dst->i32Height}, s);
  return kOk;
}

HelvarGuidedFilterContext* HelvarGuidedFilterCreate(void* memory, const OvraImage* guide,
                                                    const OvraImage* input, int r,
                                                    const OvraRect* rect, OvraImage* output,
                                                    bool /*prime*/, double eps) {
  // The context keeps the pointers to the guide, the input plane and the output, so these must
  // outlive it. The radius is capped at 90, where a window's sum of squares, 181 * 181 * 255 * 255
  // = 2,130,284,025, still fits a signed 32-bit integer. The filter always covers the full guide
  // size, whatever the rectangle.
  const int width = guide->i32Width;
  const int height = guide->i32Height;
  auto* context =
      static_cast<HelvarGuidedFilterContext*>(MMemAlloc(memory, sizeof(HelvarGuidedFilterContext)));
  if (context == nullptr) return nullptr;
  // At least one byte is requested, so that an empty image is not mistaken for a failed
  // allocation.
  auto* result = static_cast<uint8_t*>(
      MMemAlloc(memory, std::max<size_t>(static_cast<size_t>(width) * height, 1)));
  if (result == nullptr) {
    MMemFree(memory, context);
    return nullptr;
  }
  *context = {.job = {.guide = {guide->ppu8Plane[0], guide->pi32Pitch[0]},
                      .input = {input->ppu8Plane[0], input->pi32Pitch[0]},
                      .width = width,
                      .height = height,
                      .radius = std::min(r, 90),
                      .epsilon = eps,
                      .passThroughLevel = 255,
                      .divideByArea = true},
              .guide = guide,
              .output = output,
              .region = rect ? *rect : OvraRect{0, 0, width, height},
              .result = result};
  return context;
}

void HelvarGuidedFilterRelease(void* memory, HelvarGuidedFilterContext* context) {
  // Null is accepted. The result buffer goes first because its pointer is stored in the context.
  if (context == nullptr) return;
  MMemFree(memory, context->result);
  MMemFree(memory, context);
}

Status HelvarGuidedFilter(void* memory, const OvraImage* guide, const OvraImage* input, int r,
                          const OvraRect* rect, OvraImage* output, double eps) {
  HelvarGuidedFilterContext* context =
      HelvarGuidedFilterCreate(memory, guide, input, r, rect, output, true, eps);
  if (context == nullptr) return kOutOfMemory;
  const int width = context->job.width;
  uint8_t* result = context->result;
  // Rows are gathered in the context's buffer and copied out after the last one. That is why the
  // output may be the same image as the input, which the exposure fusion below makes use of, and
  // why a failure leaves the output untouched.
  const Status status = guidedFilterRows(
      memory, context->job, 0, context->job.height, [&](int y, const int32_t* a, const int32_t* b) {
        const uint8_t* g = planeRow<const uint8_t>(*guide, 0, y);
        for (int x = 0; x < width; ++x) {
          // Holding the signed value to -128..127 and adding the offset back amounts to a clamp to
          // 0..255: 300 gives 172, then 127, then 255.
          const int q = applyCoefficients(a[x], b[x], g[x]) - kZero;
          result[static_cast<size_t>(y) * width + x] =
              static_cast<uint8_t>(std::clamp(q, -128, 127) + kZero);
        }
      });
  if (status == kOk) {
    const OvraRect& region = context->region;
    // Filtering covers the whole image, but just the rectangle is handed over, so the samples
    // inside it do not depend on where its edges lie.
    for (int y = region.top; y < region.bottom; ++y) {
      std::memcpy(planeRow(*output, 0, y) + region.left,
                  result + static_cast<size_t>(y) * width + region.left,
                  region.right - region.left);
    }
  }
  HelvarGuidedFilterRelease(memory, context);
  return status;
}

Status HelvarExposureFusion(void* memory, HelvarHandle* handle, const OvraImage frames[],
                            int32_t /*extraFrame*/, OvraImage* output, void* /*spare*/,
                            HelvarRunTuning* /*tuning*/) {
  if (handle == nullptr || frames == nullptr || output == nullptr) return kBadArgument;
  HelvarHandle& h = *handle;
  const int frameCount = h.i32FrameNum;
  // Two frames are the minimum, because the last one serves as the extra frame that the first is
  // corrected towards.
  if (frameCount < 2 || frameCount > kHelvarMaxFrames) return kBadArgument;
  const OvraImage* S0 = h.pLowRes[0];
  const OvraImage* SE = h.pLowRes[frameCount - 1];
  OvraImage* R = h.pFusionImg[0];
  OvraImage* C = h.pFusionImg[1];
  OvraImage* M = h.pFusionImg[2];
  const OvraImage& F = frames[0];
  const bool yuv =
      F.u32PixelArrayFormat == OVRA_PAF_YUV420_LP || F.u32PixelArrayFormat == OVRA_PAF_YUV420_VUVU;
  if (!sameLayout(S0, SE) || !sameLayout(S0, R) || !sameLayout(S0, C) ||
      S0->u32PixelArrayFormat != kHelvarYuv444 || M == nullptr || M->ppu8Plane[0] == nullptr ||
      M->i32Width != S0->i32Width || M->i32Height != S0->i32Height || !yuv ||
      !sameLayout(&F, output) || F.ppu8Plane[1] == nullptr || output->ppu8Plane[1] == nullptr) {
    return kBadArgument;
  }
  const int w = S0->i32Width;
  const int hgt = S0->i32Height;
  const int W = F.i32Width;
  const int H = F.i32Height;
  // D takes the differences and B is a working copy of the first low-resolution frame, so that S0
  // keeps its original luma for the highlight test further down. The G images hold the full-size
  // corrections and the F images the frame's separated chroma.
  OwnedImage D = allocateImage(w, hgt, kHelvarYuv444, memory);
  OwnedImage B = allocateImage(w, hgt, kHelvarYuv444, memory);
  OwnedImage GY = allocateImage(W, H, OVRA_PAF_GRAY, memory);
  OwnedImage GU = allocateImage(W / 2, H / 2, OVRA_PAF_GRAY, memory);
  OwnedImage GV = allocateImage(W / 2, H / 2, OVRA_PAF_GRAY, memory);
  OwnedImage FU = allocateImage(W / 2, H / 2, OVRA_PAF_GRAY, memory);
  OwnedImage FV = allocateImage(W / 2, H / 2, OVRA_PAF_GRAY, memory);
  if (!D || !B || !GY || !GU || !GV || !FU || !FV) return kOutOfMemory;
  OffScreenCopy(B.get(), S0);

  // The mask marks pixels of R without a near colour in S0, that is, places where the scene
  // differs between the two.
  ZEPHYL_TRY(HelvarBuildChangeMask(memory, S0, R, M, nullptr));
  // The differences of the extra frame from the first, as signed bytes.
  for (int y = 0; y < hgt; ++y) {
    for (int x = 0; x < w; ++x) {
      const int E = at(*SE, 0, x, y);
      // Luma corrections only brighten: a darker extra frame gives 0. From 129 up, the gain fades
      // as the extra frame nears white: E = 176 against 100 gives 76 * 48 >> 7 = 28, and from 224
      // on nothing is left.
      int d = std::min(std::max(E - at(*S0, 0, x, y), 0), 127);
      if (E >= 129) d = E > 223 ? 0 : (d * (224 - E)) >> 7;
      at(*D, 0, x, y) = static_cast<uint8_t>(d + kZero);
      for (int p = 1; p < 3; ++p) {
        // Chroma may shift either way but, like luma, is dropped where the extra frame is too
        // bright for its colour to be of use.
        const int c = E < 225 ? std::clamp(at(*SE, p, x, y) - at(*S0, p, x, y), -128, 127) : 0;
        at(*D, p, x, y) = static_cast<uint8_t>(c + kZero);
      }
    }
  }
  // Inside the changed regions the differences compare unlike content, so they are replaced by a
  // straight run between the values at the edges.
  ZEPHYL_TRY(fillHoles(memory, *M, *D));
  uint32_t source[kGrayLevels], reference[kGrayLevels];
  const zvk::Mat bLuma(hgt, w, zvk::k8UC1, B->ppu8Plane[0], B->pi32Pitch[0]);
  const zvk::Mat eLuma(hgt, w, zvk::k8UC1, SE->ppu8Plane[0], SE->pi32Pitch[0]);
  getHist(source, bLuma);
  getHist(reference, eLuma);
  uint8_t table[kGrayLevels];
  // Both histograms count the same number of pixels, so one total serves for both. The table is
  // applied to the luma of B, which has to happen before that plane becomes the guide below.
  buildMatchTable(table, source, reference, int64_t{w} * hgt);
  applyGrayTable(bLuma, table);
  for (int p = 0; p < 3; ++p) {
    const OvraImage guide = planeOf(*B, p, w, hgt);
    const OvraImage input = planeOf(*D, p, w, hgt);
    OvraImage out = planeOf(*C, p, w, hgt);
    // Each plane of the differences is smoothed over 9 x 9 windows with the matching plane of B as
    // its guide, so its edges follow that plane's own edges.
    ZEPHYL_TRY(HelvarGuidedFilter(memory, &guide, &input, 4, nullptr, &out, 1e-6));
  }
  for (int y = 0; y < hgt; ++y) {
    for (int x = 0; x < w; ++x) {
      const int luma = at(*B, 0, x, y);
      for (int p = 1; p < 3; ++p) {
        const int s = static_cast<int8_t>(at(*C, p, x, y) - kZero) + at(*B, p, x, y);
        if (luma >= 193 && s > 255) continue;
        at(*B, p, x, y) =
            s > 255 && luma < 64 ? at(*SE, p, x, y) : static_cast<uint8_t>(std::clamp(s, 0, 255));
      }
      // Where the first frame is already bright, all three corrections are set to 128, meaning no
      // change, so highlights are not pushed further.
      if (at(*S0, 0, x, y) >= 193) {
        for (int p = 0; p < 3; ++p) at(*C, p, x, y) = kZero;
      }
    }
  }
  const OvraImage cY = planeOf(*C, 0, w, hgt);
  const OvraImage cU = planeOf(*C, 1, w, hgt);
  const OvraImage cV = planeOf(*C, 2, w, hgt);
  // Enlarged as signed values: take the offset off first and put it back after.
  const auto enlarge = [&](const OvraImage& small, OvraImage& big, int s) {
    std::vector<uint8_t> signedRows(static_cast<size_t>(small.i32Width) * small.i32Height);
    for (int y = 0; y < small.i32Height; ++y) {
      for (int x = 0; x < small.i32Width; ++x) {
        // The enlargement blends signed bytes, so 130 must go in as 2 and 125 as -3. Adding the
        // offset afterwards wraps within a byte: -3 is stored as 253, and 253 + 128 comes out as
        // 125 again.
        signedRows[static_cast<size_t>(y) * small.i32Width + x] =
            static_cast<uint8_t>(at(small, 0, x, y) - kZero);
      }
    }
    const OvraImage grid = singlePlaneImage(OVRA_PAF_GRAY, small.i32Width, small.i32Height,
                                            signedRows.data(), small.i32Width);
    HelvarUpsampleGray(memory, &grid, &big, nullptr, s);
    for (int y = 0; y < big.i32Height; ++y) {
      uint8_t* row = planeRow(big, 0, y);
      for (int x = 0; x < big.i32Width; ++x) row[x] = static_cast<uint8_t>(row[x] + kZero);
    }
  };
  // Luma grows by 8 and chroma by 4, because the frame's chroma planes have half the size of its
  // luma in each direction.
  enlarge(cY, *GY, 3);
  enlarge(cU, *GU, 2);
  enlarge(cV, *GV, 2);
  for (int y = 0; y < H / 2; ++y) {
    const uint8_t* chroma = planeRow<const uint8_t>(F, 1, y);
    for (int x = 0; x < W / 2; ++x) {
      // The filter takes one plane as its guide, so the interleaved pairs are split: first bytes
      // to FU, second bytes to FV.
      at(*FU, 0, x, y) = chroma[2 * x];
      at(*FV, 0, x, y) = chroma[2 * x + 1];
    }
  }
  const OvraImage fLuma = planeOf(F, 0, W, H);
  // The enlarged luma correction is both input and output here. The wide radius smooths out the
  // blocks of the small grid, while the frame's luma as guide keeps the correction aligned with
  // real edges.
  ZEPHYL_TRY(HelvarGuidedFilter(memory, &fLuma, GY.get(), 90, nullptr, GY.get(), 1e-6));
  // GU is guided by FV, the second bytes, and is added to the second bytes below; GV goes with the
  // first bytes in the same way. The guide and the target of a correction must stay paired, so a
  // change in one place needs the same change in the other.
  ZEPHYL_TRY(HelvarGuidedFilter(memory, FV.get(), GU.get(), 8, nullptr, GU.get(), 1e-6));
  ZEPHYL_TRY(HelvarGuidedFilter(memory, FU.get(), GV.get(), 8, nullptr, GV.get(), 1e-6));
  // Takes the offset off and clamps the sum: a correction byte of 138 means +10, so 250 becomes
  // 255.
  const auto add = [](int a, uint8_t correction) {
    return static_cast<uint8_t>(std::clamp(a + static_cast<int8_t>(correction - kZero), 0, 255));
  };
  for (int y = 0; y < H; ++y) {
    const uint8_t* in = planeRow<const uint8_t>(F, 0, y);
    uint8_t* out = planeRow(*output, 0, y);
    for (int x = 0; x < W; ++x) out[x] = add(in[x], at(*GY, 0, x, y));
    // One chroma row serves two luma rows, so it is written on the even ones.
    if (y % 2 != 0) continue;
    const uint8_t* inC = planeRow<const uint8_t>(F, 1, y / 2);
    uint8_t* outC = planeRow(*output, 1, y / 2);
    for (int x = 0; x < W / 2; ++x) {
      outC[2 * x + 1] = add(inC[2 * x + 1], at(*GU, 0, x, y / 2));
      outC[2 * x] = add(inC[2 * x], at(*GV, 0, x, y / 2));
    }
  }
  return kOk;
}

}  // namespace zephyl
