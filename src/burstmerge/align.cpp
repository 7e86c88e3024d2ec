/*
 * Picks the sharpest frame of a burst as the base and estimates a warp between it and each other
 * frame. HelvarSelectBaseFrame stores the base index in the handle, HelvarAlignSetup makes the
 * reduced copies and the base's features, and HelvarAlignFrames then runs one task per remaining
 * frame; they must be called in that order, with the handle's levels and mode already set. A task
 * reduces its frame, matches its gray levels to the base's, tracks the features and turns the
 * point pairs into a warp. The results are stWarp per frame and rtValid, the area that the frames
 * have in common.
 */
#include "burstmerge/align.h"

#include <algorithm>
#include <array>
#include <vector>

#include "burstmerge/images.h"
#include "burstmerge/resample.h"
#include "imgcore/mat.h"
#include "imgcore/ovra_image.h"
#include "imgcore/task_pool.h"
#include "raw/gradient_histogram.h"
#include "raw/histogram_match.h"
#include "raw/ransac.h"
#include "raw/tracker.h"
#include "raw/valid_rect.h"

namespace zephyl {

// The library's names for the shared tracking, matching and model steps it runs, with the burst's
// rules filled in.

Tracker* HelvarDetectFeatures(void* memory, const OvraImage* base, int gridCols, int gridRows,
                              int picksPerCell, int maxFeatures, int frameCount, float* xOut,
                              float* yOut) {
  return createTracker(memory, base, gridCols, gridRows, picksPerCell, maxFeatures, frameCount,
                       xOut, yOut, kBurstTracking);
}

int HelvarTrackFeatures(Tracker* features, const OvraImage* frame, float* xOut, float* yOut,
                        int frameIndex, int update) {
  return trackFrame(features, frame, xOut, yOut, frameIndex, update);
}

void HelvarFreeFeatures(void* memory, Tracker* features) { releaseTracker(memory, features); }

int HelvarSampleMinimalSet(int32_t* index, const PointPairs& pairs, PointPairBuffer& sample,
                           int want, uint64_t& state, int minDist) {
  return drawSample(index, pairs, sample, want, state, minDist);
}

int HelvarSolveHomography(const PointPairs& pairs, Homography& model) {
  // A homography has eight unknowns and a pair of points gives two equations, so four pairs are
  // the least that determine it.
  return pairs.count < 4 ? kTooFewPairs : calcPerspectiveMatrix(pairs, model);
}

int HelvarCheckHomography(zvk::Size size, const Homography& model) {
  return isPlausibleHomography(size, model) ? 1 : 0;
}

namespace {

// Adds to sumTop the strongest gradients of one gray image, counted in its histogram.
void HelvarFrameSharpness(const zvk::Mat& gray, GradientHistogram& histogram, int64_t* sumTop) {
  histogram.count(gray, burstSharpnessWindow(gray.size()));
  *sumTop += histogram.sumOfStrongest();
}

int HelvarBuildMatchLut(uint8_t lut[kGrayLevels], const uint32_t histA[kGrayLevels],
                        const uint32_t histB[kGrayLevels], int64_t n) {
  buildMatchTable(lut, histA, histB, n);
  return 0;
}

// The table that maps the source's gray levels onto the reference's, in the work block's first
// 256 bytes.
int HelvarMatchHistogramInto(const zvk::Mat& reference, const zvk::Mat& source,
                             uint8_t workBlock[kGrayLevels]) {
  uint32_t sourceHist[kGrayLevels];
  uint32_t referenceHist[kGrayLevels];
  getHist(sourceHist, source);
  getHist(referenceHist, reference);
  HelvarBuildMatchLut(workBlock, sourceHist, referenceHist, source.size().area());
  return 0;
}

int HelvarApplyLut(const zvk::Mat& image, const uint8_t lut[kGrayLevels]) {
  applyGrayTable(image, lut);
  return 1;
}

int HelvarEstimateHomography(void* workspace, zvk::Size size, const PointPairs& pairs,
                             Homography& model) {
  return estimateHomography(workspace, size, pairs, model);
}

OvraRect HelvarWarpValidRect(const Homography& model, zvk::Size size) {
  return validRectAfterWarp(model, {.size = size, .trustsIntegerShift = true});
}

// Shared by the tracker, the point arrays in HelvarAlignFrameTask and the estimator's workspace.
// The arrays hold what getTrackedPoints writes only while the tracker is created with this same
// limit.
constexpr int kMaxFeatures = 128;
constexpr int kPicksPerCell = 5;
constexpr int kMaxPoolThreads = 8;
constexpr int kFewestPairs = 3;

zvk::Mat planeView(const OvraImage& image) {
  return {image.i32Height, image.i32Width, zvk::k8UC1, image.ppu8Plane[0], image.pi32Pitch[0]};
}

// One frame's work and its result. A task writes only its own copy, warp and rectangle, so those
// need no lock; the base's copy and the tracker are shared between tasks.
struct AlignTask {
  HelvarHandle* handle;
  int frame;
  OvraRect valid;  // in alignment-copy pixels
};

void HelvarAlignFrameTask(void* argument) {
  auto& task = *static_cast<AlignTask*>(argument);
  HelvarHandle& handle = *task.handle;
  const int i = task.frame;
  const int base = handle.u16BaseIndex;
  OvraImage& copy = *handle.pLowRes[i];
  // The harmless result is stored first, so a frame that cannot be reduced ends with the identity
  // and the whole copy valid.
  HelvarHomographyIdentity(&handle.stWarp[i]);
  task.valid = {0, 0, copy.i32Width, copy.i32Height};

  if (HelvarResample(handle.pInput[i], &copy, nullptr, nullptr, handle.i32Scale, &handle.stLevels,
                     handle.u32Mode, static_cast<int32_t>(handle.stLevels.black[0])) != kOk) {
    return;
  }
  const zvk::Mat frameLuma = planeView(copy);
  uint8_t lut[kGrayLevels];
  // Reads the base's copy, which HelvarAlignSetup has filled and no task changes, since the base
  // gets no task of its own.
  HelvarMatchHistogramInto(planeView(*handle.pLowRes[base]), frameLuma, lut);
  // frameLuma is a view of the copy's plane, so the table changes the copy itself and the tracker
  // sees the matched levels.
  HelvarApplyLut(frameLuma, lut);
  HelvarTrackFeatures(handle.pFeatures, &copy, nullptr, nullptr, i, 0);

  std::array<float, kMaxFeatures> refX{}, refY{}, curX{}, curY{};
  const int kept =
      getTrackedPoints(handle.pFeatures, i, refX.data(), refY.data(), curX.data(), curY.data());
  HelvarWarpFromPairs({refX.data(), refY.data(), curX.data(), curY.data(), kept},
                      {copy.i32Width, copy.i32Height}, handle.i32Scale, &handle.stWarp[i],
                      &task.valid);
}

}  // namespace

void HelvarWarpFromPairs(const PointPairs& pairs, zvk::Size size, int scale, HelvarHomography* warp,
                         OvraRect* valid) {
  HelvarHomographyIdentity(warp);
  *valid = {0, 0, size.width, size.height};
  // The upper limit protects the workspace below, which is sized for kMaxFeatures pairs. On this
  // return, as when the estimate fails, the identity and the whole copy set above remain.
  if (pairs.count < kFewestPairs || pairs.count > kMaxFeatures) return;
  std::array<uint8_t, ransacWorkspaceSize(kMaxFeatures)> workspace{};
  Homography model;
  if (HelvarEstimateHomography(workspace.data(), size, pairs, model) != 0) return;
  *valid = HelvarWarpValidRect(model, size);
  // From alignment-copy pixels to Bayer cells.
  const double k = scale / 2;
  // A copy pixel spans scale samples, or scale / 2 Bayer cells. With scale 4, k is 2: a shift of 3
  // pixels becomes 6 cells and a perspective term of 0.001 becomes 0.0005, as it multiplies
  // coordinates twice as large. The linear part A has no unit and stays. The valid rectangle is
  // taken before this because size is in copy pixels.
  model.t[0] *= k;
  model.t[1] *= k;
  model.p[0] /= k;
  model.p[1] /= k;
  *warp = HelvarHomographyFromParts(model);
}

Status HelvarMatchHistogram(void* memory, const zvk::Mat& reference, const zvk::Mat& source,
                            uint8_t lut[kGrayLevels]) {
  constexpr size_t kBlockBytes = 2048;  // the two histograms of 256 words
  auto* block = static_cast<uint8_t*>(MMemAlloc(memory, kBlockBytes));
  // On this path lut keeps its former contents.
  if (block == nullptr) return kOutOfMemory;
  HelvarMatchHistogramInto(reference, source, block);
  std::copy_n(block, kGrayLevels, lut);
  MMemFree(memory, block);
  return kOk;
}

int HelvarIsIntegerShift(const Homography& warp, zvk::Size size, OvraRect* moved) {
  const std::optional<OvraRect> shifted = asIntegerShift(warp, size);
  if (shifted && moved != nullptr) *moved = *shifted;
  return shifted ? 1 : 0;
}

MappedBlock HelvarMapBlockCorners(int blockX, int blockY, int blockShift, const Homography& warp) {
  return mapBlockCorners(warp, blockX, blockY, blockShift);
}

int HelvarBlockValidSpan(int blockX, int blockY, zvk::Size size, int blockShift,
                         const MappedBlock& mapped, OvraRect* blockRect, OvraRect& running) {
  return shrinkByBlock(mapped, blockX, blockY, blockShift, size, running, blockRect);
}

void HelvarMarkPoints(uint8_t* plane, int width, int height, int pitch, const float* xs,
                      const float* ys, int count) {
  for (int i = 0; i < count; ++i) {
    // Truncation toward zero, as the rounding of a point near the top left edge needs. The sum is
    // taken in double: in float, a value just below a half would round up to the next pixel.
    const auto cx = static_cast<int>(xs[i] + 0.5);
    const auto cy = static_cast<int>(ys[i] + 0.5);
    // The limits clip the square to the plane: a point at (0, 0) marks only 2 x 2 pixels, and one
    // far outside gives an empty range and marks none.
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, height - 1); ++y) {
      for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, width - 1); ++x) {
        plane[static_cast<ptrdiff_t>(y) * pitch + x] = 255;
      }
    }
  }
}

void HelvarHomographyIdentity(HelvarHomography* out) { *out = HelvarHomography{}; }

// The translation goes into the last column and the perspective terms, negated, into the bottom
// row, so the divisor is 1 - p[0] * x - p[1] * y. With p = {0.001, 0}, a point at x = 100 is
// divided by 0.9.
HelvarHomography HelvarHomographyFromParts(const Homography& m) {
  const auto f = [](double v) { return static_cast<float>(v); };
  return {{f(m.A[0]), f(m.A[1]), f(m.t[0]), f(m.A[2]), f(m.A[3]), f(m.t[1]), -f(m.p[0]), -f(m.p[1]),
           1.0f}};
}

std::optional<int> HelvarSelectBaseFrame(void* memory, HelvarHandle* handle,
                                         const OvraImage frames[], int count) {
  const OvraImage& first = frames[0];
  // One image serves each frame in turn, sized from the first, so count must be at least 1.
  // Dividing by 4 and doubling keeps the sides even: a width of 4002 gives 2000.
  OwnedImage gray =
      allocateImage((first.i32Width / 4) * 2, (first.i32Height / 4) * 2, OVRA_PAF_GRAY, memory);
  if (!gray) return std::nullopt;
  int best = 0;
  // Lies below a sum of 0, so even a burst without any gradients selects its first frame.
  int64_t bestSum = -1;
  for (int i = 0; i < count; ++i) {
    HelvarResample(&frames[i], gray.get(), nullptr, nullptr, 2, &handle->stLevels, handle->u32Mode,
                   static_cast<int32_t>(handle->stLevels.black[0]));
    const zvk::Mat view = planeView(*gray);
    GradientHistogram histogram;
    int64_t sum = 0;
    HelvarFrameSharpness(view, histogram, &sum);
    if (sum > bestSum) {
      bestSum = sum;
      best = i;
    }
  }
  handle->u16BaseIndex = static_cast<uint16_t>(best);
  return best;
}

Status HelvarAlignSetup(void* memory, HelvarHandle* handle, const OvraImage frames[], int n) {
  HelvarHandle& h = *handle;
  h.i32Width = frames[0].i32Width;
  h.i32Height = frames[0].i32Height;
  // The product is taken in 64 bits, and frames of 20 million samples or more are reduced by 8. A
  // frame of 4000 x 3000 gives copies of 1000 x 750; one of 5200 x 3900 gives 650 x 486, each side
  // rounded down to an even number.
  h.i32Scale = int64_t{h.i32Width} * h.i32Height > 19'999'999 ? 8 : 4;
  h.i32LowWidth = (h.i32Width / (2 * h.i32Scale)) * 2;
  h.i32LowHeight = (h.i32Height / (2 * h.i32Scale)) * 2;
  h.i32FrameNum = n;
  for (int i = 0; i < n; ++i) {
    // Releases the copy of an earlier set-up before its pointer is overwritten. Copies made before
    // a failure stay in the handle.
    HelvarOffScreenFree(&h.pLowRes[i], memory);
    if (HelvarOffScreenAlloc(&h.pLowRes[i], h.i32LowWidth, h.i32LowHeight, kHelvarYuv444, memory) !=
        kOk) {
      return kOutOfMemory;
    }
    // Only the address is kept, so the frames array must outlive HelvarAlignFrames.
    h.pInput[i] = &frames[i];
  }
  const int base = h.u16BaseIndex;
  // The base is reduced here rather than in a task, because its features are detected below and
  // every task matches its histogram against this copy.
  if (HelvarResample(&frames[base], h.pLowRes[base], nullptr, nullptr, h.i32Scale, &h.stLevels,
                     h.u32Mode, static_cast<int32_t>(h.stLevels.black[0])) != kOk) {
    return kOutOfMemory;
  }
  HelvarFreeFeatures(memory, h.pFeatures);
  // The longer side gets five cells and the shorter four. Twenty cells with five picks each make
  // at most 100 features, within kMaxFeatures.
  const bool wide = h.i32LowWidth >= h.i32LowHeight;
  h.pFeatures = HelvarDetectFeatures(memory, h.pLowRes[base], wide ? 5 : 4, wide ? 4 : 5,
                                     kPicksPerCell, kMaxFeatures, n, nullptr, nullptr);
  return h.pFeatures ? kOk : kOutOfMemory;
}

Status HelvarAlignFrames(void* memory, HelvarHandle* handle, int n) {
  HelvarHandle& h = *handle;
  // The base has no task, so this is where its warp becomes the identity.
  for (int i = 0; i < n; ++i) HelvarHomographyIdentity(&h.stWarp[i]);
  // Sized once, before anything is submitted: the pool holds pointers to the elements, and growing
  // the vector would move them.
  std::vector<AlignTask> tasks(n);
  const int base = h.u16BaseIndex;
  if (n > 1) {
    const OwnedTaskPool pool(TaskPool_Create(memory, std::min(n, kMaxPoolThreads)));
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) {
      tasks[i] = {handle, i, {0, 0, h.i32LowWidth, h.i32LowHeight}};
      if (i == base) continue;
      const int id = pool ? TaskPool_Submit(pool.get(), HelvarAlignFrameTask, &tasks[i]) : -1;
      if (id >= 0) {
        ids.push_back(id);
      } else {
        HelvarAlignFrameTask(&tasks[i]);  // no pool or no room: on this thread
      }
    }
    // The rectangles are read only after each submitted task has ended. The waits also come before
    // the pool and the task records go out of scope.
    for (const int id : ids) TaskPool_Wait(pool.get(), id);
  }
  const int s = h.i32Scale;
  // Starts from the whole frame, which is the result for a single one. Copy pixels are multiplied
  // back to samples, so rounding costs a margin: a height of 3900 reduced by 8 gives 486 rows, and
  // the valid bottom is at most 3888 even if nothing moved.
  h.rtValid = {0, 0, h.i32Width, h.i32Height};
  for (int i = 0; i < n; ++i) {
    if (i == base) continue;
    const OvraRect& r = tasks[i].valid;
    h.rtValid.left = std::max(h.rtValid.left, r.left * s);
    h.rtValid.top = std::max(h.rtValid.top, r.top * s);
    h.rtValid.right = std::min(h.rtValid.right, r.right * s);
    h.rtValid.bottom = std::min(h.rtValid.bottom, r.bottom * s);
  }
  return kOk;
}

}  // namespace zephyl
