/*
 * Builds one blending weight plane per frame from saturation, ghost masks and edges.
 * calc_ghost_weight first marks unsaturated pixels, then lets the ghost masks override them, and
 * only then halves and smooths every plane but frame 0's. Last, the reference's weight is refitted
 * to the green of its RAW frame, unless the reference is frame 0. The weight planes are shared
 * state that each step rewrites in place, so the steps cannot be reordered.
 */
#include "fusion/ghost_weights.h"

#include <algorithm>
#include <span>

#include "fusion/guided_filter.h"
#include "fusion/level_table.h"
#include "fusion/mask_ops.h"
#include "imgcore/parallel.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr int kSaturated = 230;
constexpr int kRampStart = 181;
// The opening and the erosion both use this width, so the ramp covers just the rim that the
// erosion takes off.
constexpr int kRampWidth = 2;  // pixels inside the edge of the unsaturated area
constexpr int kFullWeight = 128;
constexpr int kSmoothing = 9;
constexpr int kGuideRadius = 8;
constexpr int kBrightGreen = 2048;

void markUnsaturated(const Mat& brightest, const Mat& weight) {
  for (int y = 0; y < weight.rows; ++y) {
    std::transform(brightest.ptr(y), brightest.ptr(y) + weight.cols, weight.ptr(y),
                   [](uint8_t level) -> uint8_t { return level < kSaturated ? 255 : 0; });
  }
}

// Along the edge of a saturated area the weight falls as the pixel nears saturation.
void softenEdges(const Mat& brightest, const Mat& weight) {
  openMask(weight, kRampWidth);
  const Mat core = weight.clone();
  erode(core, kRampWidth);
  for (int y = 0; y < weight.rows; ++y) {
    const uint8_t* levels = brightest.ptr(y);
    const uint8_t* inCore = core.ptr(y);
    uint8_t* row = weight.ptr(y);
    for (int x = 0; x < weight.cols; ++x) {
      if (row[x] != 0 && inCore[x] == 0 && levels[x] >= kRampStart && levels[x] < kSaturated) {
        // Gives 196 at level 181 and 4 at level 229, so it fits 8 bits. Rim pixels darker than 181
        // keep 255.
        row[x] = static_cast<uint8_t>(4 * (kSaturated - levels[x]));
      }
    }
  }
}

// A ghost is taken from the reference alone, or from the next darker frame where that clips.
void overrideGhosts(std::span<const Mat> weights, const Mat& ghosts, const Mat& highlightGhosts,
                    int reference) {
  for (int y = 0; y < weights[0].rows; ++y) {
    for (int x = 0; x < weights[0].cols; ++x) {
      if (ghosts.at<uint8_t>(y, x) == 0) continue;
      for (const Mat& weight : weights) weight.at<uint8_t>(y, x) = 0;
      // Frame 0 has no darker neighbour, so as the reference it keeps its ghosts even where they
      // clip.
      const bool clips = reference > 0 && highlightGhosts.at<uint8_t>(y, x) != 0;
      weights[clips ? reference - 1 : reference].at<uint8_t>(y, x) = 255;
    }
  }
}

// Where even the darkest frame is bright, a highlight ghost's weight moves to it from frame 1. The
// move is repeated for each frame below the reference, so it is stronger in a deeper bracket.
void transferHighlights(std::span<const Mat> weights, const Mat& darkest,
                        const Mat& highlightGhosts, int reference) {
  const LevelTable brightness = gaussTable(128, kGaussBelow, 28);
  for (int y = 0; y < darkest.rows; ++y) {
    for (int x = 0; x < darkest.cols; ++x) {
      if (highlightGhosts.at<uint8_t>(y, x) == 0) continue;
      const auto moved = static_cast<int>(brightness[darkest.at<uint8_t>(y, x)] * 256);
      // With `moved` at 128, weights of 0 and 255 become 128 and 128 after one pass, then 192 and
      // 64 after a second. With reference 0 the loop does not run, so frame 1 need not exist.
      for (int pass = 0; pass < reference; ++pass) {
        auto& to = weights[0].at<uint8_t>(y, x);
        auto& from = weights[1].at<uint8_t>(y, x);
        to = static_cast<uint8_t>((255 * moved + (256 - moved) * to + 128) >> 8);
        from = static_cast<uint8_t>(((256 - moved) * from + 128) >> 8);
      }
    }
  }
}

void halveAndSmooth(const Mat& weight) {
  for (int y = 0; y < weight.rows; ++y) {
    // The sum is formed as int, so 255 becomes 128 without wrapping, and a weight of 1 stays 1.
    for (uint8_t& value : std::span(weight.ptr(y), weight.cols)) value = (value + 1) >> 1;
  }
  boxSmooth(weight, kSmoothing);
}

OvraImage asGrayImage(const Mat& plane) {
  return singlePlaneImage(OVRA_PAF_GRAY, plane.cols, plane.rows, plane.data, plane.step);
}

// Fits the weight to the thumbnail and evaluates the fit on the RAW frame's green.
Status followGreen(const Mat& weight, const Mat& thumbnail, const Mat& green) {
  // These images only describe the planes' memory, so both planes must outlive the filter call.
  const OvraImage guide = asGrayImage(thumbnail);
  const OvraImage input = asGrayImage(weight);
  const Mat slopes(weight.size(), zvk::k16SC1);
  const Mat offsets(weight.size(), zvk::k32SC1);
  // The fit goes to separate planes, so the weight can be overwritten afterwards. The stride
  // counts elements, hence the coefficient planes must have no row padding.
  ZEPHYL_TRY(GuidedFilter(nullptr, &guide, &input, kGuideRadius, nullptr, slopes.ptr<int16_t>(),
                          offsets.ptr<int32_t>(), 1, weight.cols, /*epsilon=*/1.0f));

  for (int y = 0; y < weight.rows; ++y) {
    const auto* levels = green.ptr<uint16_t>(y);
    const auto* slope = slopes.ptr<int16_t>(y);
    const auto* offset = offsets.ptr<int32_t>(y);
    uint8_t* __restrict row = weight.ptr(y);
    for (int x = 0, width = weight.cols; x < width; ++x) {
      // The green has 12 bits and the guide had 8, hence the shift by 4. Slope and offset are both
      // Q10, and 512 rounds their sum. A green of 3200 with slope 0 and an offset of 100 in Q10
      // gives 100, less (3200 - 2048) >> 6 = 18, so 82.
      const int fitted = ((levels[x] >> 4) * slope[x] + offset[x] + 512) >> 10;
      const int tooBright = std::max(levels[x] - kBrightGreen, 0) >> 6;
      row[x] = static_cast<uint8_t>(std::clamp(fitted - tooBright, 0, kFullWeight));
    }
  }
  return kOk;
}

}  // namespace

void downsample4_G(const Mat& raw, const Mat& green, int pattern, int depth) {
  const int src_h = raw.rows;
  const int src_w = raw.cols;
  const int dst_h = green.rows;
  const int dst_w = green.cols;
  ZVK_ASSERT(src_h >= (4 * dst_h));
  ZVK_ASSERT(src_w >= (4 * dst_w));

  const BayerLayout layout(pattern);
  zvk::forEachRow(green.size(), [&](int y) {
    const auto samplesOf = [&](BayerChannel channel, int cellRow) {
      // A position counts the cells of the 2 x 2 pattern row by row, so its half is the row and
      // its remainder the column. Without a Bayer pattern all four pointers start at column 0, and
      // the sum still has eight terms.
      const int position = isBayerPattern(pattern) ? layout.position(channel) : 0;
      return raw.ptr<uint16_t>(4 * y + 2 * cellRow + position / 2) + position % 2;
    };
    const uint16_t* rows[] = {samplesOf(kBayerGr, 0), samplesOf(kBayerGb, 0),
                              samplesOf(kBayerGr, 1), samplesOf(kBayerGb, 1)};
    auto* out = green.ptr<uint16_t>(y);
    for (ptrdiff_t x = 0; x < dst_w; ++x) {
      int sum = 0;
      for (const uint16_t* row : rows) sum += row[4 * x] + row[4 * x + 2];
      // Eight samples are summed, so 3 bits of the shift form the mean and the other depth - 12
      // bring it to 12 bits. At depth 14 a full-scale block gives 131064 >> 5 = 4095. At depth 10
      // the shift is 1.
      out[x] = saturateCast<uint16_t>(sum >> (depth - 9));
    }
  });
}

Status calc_ghost_weight(const std::vector<Mat>& plain, const std::vector<Mat>& brightest,
                         const std::vector<Mat>& weights, const std::vector<Mat>& raws,
                         BayerPattern pattern, int depth, const Mat& ghostMask,
                         const Mat& highlightGhostMask, int frameCount, int ref_id) {
  const std::span<const Mat> used = std::span(weights).first(frameCount);
  for (int frame = 0; frame < frameCount; ++frame) {
    markUnsaturated(brightest[frame], used[frame]);
    // Frame 0 keeps a hard edge, as there is no darker frame to take over from it.
    if (frame > 0) softenEdges(brightest[frame], used[frame]);
  }
  overrideGhosts(used, ghostMask, highlightGhostMask, ref_id);
  // This must follow the override, which would otherwise reset the weights that it moves.
  transferHighlights(used, plain[0], highlightGhostMask, ref_id);
  // Halving comes after the ghost steps because they write weights on the scale to 255.
  for (int frame = 1; frame < frameCount; ++frame) halveAndSmooth(used[frame]);
  if (ref_id < 1) return kOk;

  const Mat green(plain[0].size(), zvk::k16UC1);
  downsample4_G(raws[ref_id], green, pattern, depth);
  return followGreen(used[ref_id], plain[ref_id], green);
}

}  // namespace zephyl
