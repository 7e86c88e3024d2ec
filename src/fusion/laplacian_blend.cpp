/*
 * Blends several exposures of a plane by their weight masks, separately at each scale. Gaussian
 * pyramids of images and weights are built first, because the mask pyramids, the chroma blend and
 * the detail fusion all read them. Each level's weighted detail and the coarsest level's weighted
 * image then go into the fused pyramid, which is collapsed from coarse to fine. Its finest level
 * shares the buffer of the destination, so the last step of the collapse leaves the result there.
 */
#include "fusion/laplacian_blend.h"

#include <algorithm>
#include <bit>
#include <span>

#include "fusion/black_halo.h"
#include "fusion/blend_pyramids.h"
#include "fusion/collapse_adjuster.h"
#include "fusion/level_arithmetic.h"
#include "fusion/mode_settings.h"
#include "imgcore/imgproc.h"
#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "runstate/stop_watch.h"

namespace zephyl {
namespace {

using zvk::Mat;
using zvk::Range;

// Enlarged levels and the frames' Laplacians exist only a band at a time, in the cache.
constexpr int kBandRows = 32;
constexpr int kBandMargin = 2;  // fine rows that one coarse row of context adds on each side

// The number of levels until halving, rounded up, brings the longer side to one pixel. A side of
// 4000 gives bit_width(3999) + 1 = 13 levels; the minus 1 keeps a power of two such as 4096 at 13
// as well.
int levelCount(zvk::Size size, bool hasPortrait, int levelReduction) {
  const auto longerSide = static_cast<unsigned>(std::max(size.width, size.height));
  const int downToOnePixel = static_cast<int>(std::bit_width(longerSide - 1)) + 1;
  const bool shallow = hasPortrait && currentModeSettings().shallowPortraitPyramid;
  return downToOnePixel - levelReduction - (shallow ? 1 : 0);
}

// A view onto the same pixels, so writing to it writes to the plane.
Mat rowsOf(const Mat& plane, Range rows) {
  return {plane, {0, rows.start, plane.cols, rows.size()}};
}

std::vector<Mat> levelOfEach(const std::vector<Pyramid>& pyramids, int level) {
  std::vector<Mat> planes;
  for (const Pyramid& pyramid : pyramids) planes.push_back(pyramid[level]);
  return planes;
}

// Gives the rows of pyrUp(coarse) band by band, exactly as enlarging the whole level would.
class BandEnlarger {
 public:
  BandEnlarger(const Mat& coarse, zvk::Size fineSize)
      : coarse_(coarse),
        fineRows_(fineSize.height),
        buffer_(kBandRows + 2 * kBandMargin, fineSize.width, zvk::k16SC1) {}

  // Valid until the next call.
  Mat enlarge(Range band) const {
    // One more coarse row on each side gives the enlarging filter its real neighbours at the cut.
    // Rows 32..64 take coarse rows 15..33, which enlarge to fine rows 30..66, and of those 36 rows
    // 2..34 are returned.
    const Range context{std::max(band.start / 2 - 1, 0),
                        std::min(ceilDiv(band.end, 2) + 1, coarse_.rows)};
    const int firstRow = 2 * context.start;
    // The last band may end early: with 75 fine rows and 38 coarse ones, context 31..38 would
    // reach row 76 and is held to 75.
    Mat enlarged = rowsOf(buffer_, {0, std::min(2 * context.end, fineRows_) - firstRow});
    zvk::pyrUp(rowsOf(coarse_, context), enlarged, enlarged.size());
    return rowsOf(enlarged, {band.start - firstRow, band.end - firstRow});
  }

 private:
  Mat coarse_;
  int fineRows_;
  // Overwritten by each call although enlarge is const, so one enlarger must not be shared between
  // threads.
  Mat buffer_;
};

// Calls body(rows, enlarged) for each band of a level, with that band of every coarse plane
// enlarged.
template <class Body>
void forEachEnlargedBand(const std::vector<Mat>& coarsePlanes, zvk::Size size, Body body) {
  const auto runBands = [&](const Range& bands) {
    // Made inside the parallel body, so that each range of bands works in buffers of its own.
    std::vector<BandEnlarger> enlargers;
    for (const Mat& coarse : coarsePlanes) enlargers.emplace_back(coarse, size);
    std::vector<Mat> enlarged(enlargers.size());
    for (int band = bands.start; band < bands.end; ++band) {
      // Bands do not overlap, which lets bodies write their rows of a shared plane without
      // locking. A height of 75 gives 0..32, 32..64 and 64..75.
      const Range rows{band * kBandRows, std::min((band + 1) * kBandRows, size.height)};
      for (size_t i = 0; i < enlargers.size(); ++i) enlarged[i] = enlargers[i].enlarge(rows);
      body(rows, enlarged);
    }
  };
  zvk::parallel_for({0, ceilDiv(size.height, kBandRows)}, runBands, zvk::stripeHint(size));
}

void buildGaussianPyramids(const std::vector<Mat>& images, const std::vector<Mat>& weights,
                           BlendPyramids& pyramids) {
  const int frames = static_cast<int>(images.size());
  // Sized before the parallel part, so that the tasks only fill separate elements and the vectors
  // do not move.
  pyramids.images.resize(frames);
  pyramids.weights.resize(frames);
  const auto build = [&](const Range& planes) {
    for (int plane = planes.start; plane < planes.end; ++plane) {
      // Even numbers stand for images and odd ones for weights: task 5 builds the weights of frame
      // 2.
      const int frame = plane / 2;
      if (plane % 2 == 0) {
        zvk::buildPyramid(images[frame], pyramids.images[frame], pyramids.levels() - 1);
      } else {
        zvk::buildPyramid(weights[frame], pyramids.weights[frame], pyramids.levels() - 1);
      }
    }
  };
  zvk::parallel_for({0, 2 * frames}, build, 2 * frames);
}

Pyramid buildMaskPyramid(const Mat& mask, const BlendPyramids& pyramids) {
  Pyramid levels(pyramids.levels());
  // The levels stay in place as empty planes, so the result can still be indexed by level.
  if (mask.empty() || pyramids.levels() <= kFirstAdjustedLevel) return levels;
  // Takes the size of the image level, so a mask of any size lines up with it. The image pyramids
  // must therefore exist, and the finer mask levels remain empty.
  zvk::resize(mask, levels[kFirstAdjustedLevel], pyramids.images[0][kFirstAdjustedLevel].size());
  for (int level = kFirstAdjustedLevel + 1; level < pyramids.levels(); ++level) {
    zvk::pyrDown(levels[level - 1], levels[level]);
  }
  return levels;
}

// The weighted sum of the frames' Laplacians.
void fuseDetail(BlendPyramids& pyramids, int level, int bits) {
  Mat& fused = pyramids.fused[level];
  fused.create(pyramids.images[0][level].size(), zvk::k16SC1);
  // Reads level + 1, so this must not be called for the coarsest level.
  forEachEnlargedBand(levelOfEach(pyramids.images, level + 1), fused.size(),
                      [&](Range rows, std::vector<Mat>& details) {
                        std::vector<Mat> weights;
                        for (int frame = 0; frame < pyramids.frames(); ++frame) {
                          // Works in place: the enlarged band goes in and the frame's Laplacian
                          // for these rows comes out.
                          calc_diff_image16s(rowsOf(pyramids.images[frame][level], rows),
                                             details[frame], details[frame]);
                          weights.push_back(rowsOf(pyramids.weights[frame][level], rows));
                        }
                        calc_mul_image16s(details, weights, rowsOf(fused, rows), bits);
                      });
}

// The coarsest level has nothing below it to subtract, so the images themselves are weighted. This
// is the base to which the collapse adds the detail.
void fuseTopLevel(BlendPyramids& pyramids, int bits) {
  const int top = pyramids.levels() - 1;
  pyramids.fused[top].create(pyramids.images[0][top].size(), zvk::k16SC1);
  calc_mul_image16s(levelOfEach(pyramids.images, top), levelOfEach(pyramids.weights, top),
                    pyramids.fused[top], bits);
}

// Adds in place: `level` holds the detail before and the rebuilt image after, while `coarse` is
// only read.
void addEnlarged(const Mat& coarse, const Mat& level) {
  forEachEnlargedBand({coarse}, level.size(), [&](Range rows, const std::vector<Mat>& enlarged) {
    Mat band = rowsOf(level, rows);
    calc_add_image16s(enlarged[0], band, band);
  });
}

void clampToWhite(const Mat& level, int bits) {
  zvk::forEachRow(level.size(), [&](int y) {
    // 14 bits give 16383. For 16 bits the value 65535 would not fit the sample type and is held to
    // 32767.
    const auto white = static_cast<int16_t>(std::min((1 << bits) - 1, INT16_MAX));
    for (int16_t& sample : std::span(level.ptr<int16_t>(y), level.cols)) {
      sample = std::clamp<int16_t>(sample, 0, white);
    }
  });
}

void collapse(const Pyramid& fused, CollapseAdjuster& adjuster, int bits, bool clamp) {
  // Starts one below the coarsest level, which is already an image. Each level needs the next
  // coarser one finished, so the order cannot be changed.
  for (int level = static_cast<int>(fused.size()) - 2; level >= 0; --level) {
    // The addition overwrites the detail, so levels that are adjusted need a real copy of it
    // first.
    const Mat detail = adjuster.adjusts(level) ? fused[level].clone() : Mat();
    addEnlarged(fused[level + 1], fused[level]);
    if (adjuster.adjusts(level)) adjuster.adjust(level, detail);
    // Clamped at each step, so that values out of range are not enlarged into the next finer
    // level.
    if (clamp) clampToWhite(fused[level], bits);
  }
}

}  // namespace

void Laplacianblending(const std::vector<Mat>& pImgArray, const std::vector<Mat>& pWeightmask,
                       Mat& dst, const Mat& portraitMask, const Mat& skyMask,
                       const std::vector<Mat>& u, const std::vector<Mat>& v, const Mat& fusedU,
                       const Mat& fusedV, int bits, bool clamp, int levelReduction,
                       const effect_param& effect) {
  StopWatch watch("Laplacianblending -|||||");
  ZVK_ASSERT(pImgArray.size() >= 2);
  ZVK_ASSERT(pWeightmask.size() >= 2);
  ZVK_ASSERT(pImgArray[0].depth() == 3);
  ZVK_ASSERT(pWeightmask[0].depth() == 3);
  const int maxlevels = levelCount(pImgArray[0].size(), !portraitMask.empty(), levelReduction);
  // The chroma blend reads the weights of level 1, and the collapse needs a coarser level to start
  // from.
  ZVK_ASSERT(maxlevels >= 2);

  BlendPyramids pyramids;
  pyramids.fused.resize(maxlevels);
  dst.create(pImgArray[0].size(), zvk::k16SC1);
  // Shares the buffer of `dst`. The later create in fuseDetail asks for the same size and type and
  // so keeps it; a new buffer there would leave `dst` without the result.
  pyramids.fused[0] = dst;

  buildGaussianPyramids(pImgArray, pWeightmask, pyramids);
  watch.lap("buildPyramid");
  pyramids.portrait = buildMaskPyramid(portraitMask, pyramids);
  watch.lap("buildPortraitPyramid");
  pyramids.halo = buildBlackHaloPyramid(pyramids, bits);

  if (!u.empty() && !v.empty()) {
    // The chroma planes have half the luma's size, which is that of level 1. They are blended
    // directly with these weights, without a pyramid of their own.
    const std::vector<Mat> halfSizeWeights = levelOfEach(pyramids.weights, 1);
    calc_mul_image16s(u, halfSizeWeights, fusedU, bits);
    calc_mul_image16s(v, halfSizeWeights, fusedV, bits);
  }
  watch.lap("UV Fusion");

  // Taking the Laplacians and fusing them is one pass, which the first of its two laps times.
  for (int level = 0; level < maxlevels - 1; ++level) fuseDetail(pyramids, level, bits);
  watch.lap("buildDiffPyramid");
  watch.lap("Each Layer Diff Fusion");
  // Has to come before the collapse, which reads this level first.
  fuseTopLevel(pyramids, bits);
  watch.lap("Maxlevel Layer Gray Fusion");

  CollapseAdjuster adjuster(pyramids, bits, !portraitMask.empty(), effect, watch);
  pyramids.sky = buildMaskPyramid(skyMask, pyramids);
  collapse(pyramids.fused, adjuster, bits, clamp);
  watch.lap("axb_adjustFusion_face");
}

}  // namespace zephyl
