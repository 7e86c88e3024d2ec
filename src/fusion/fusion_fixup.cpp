/*
 * Corrects the fused luma against the frames it was blended from, then moves ghost pixels of luma
 * and chroma towards the darker frames. ResultYFix_UV builds two level tables once and deals out
 * pairs of rows to parallel workers. In each row limitOvershoot runs first and pullGhosts second,
 * so the ghost pull starts from values that are already limited. Entries 0, 1 and 3 of the luma
 * list are read, so the list needs at least four frames.
 */
#include "fusion/fusion_fixup.h"

#include <numeric>

#include "fusion/level_table.h"
#include "fusion/mode_settings.h"
#include "imgcore/parallel.h"
#include "imgcore/simd.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr float kSigma = 28;
constexpr int kShadowRampStart = 15;  // 8-bit levels of the darkest frame
constexpr int kShadowRampEnd = 25;

struct LumaRow {
  const uint16_t* darkest;
  const uint16_t* second;
  const uint16_t* brightest;
  uint16_t* fused;
  int width;
};

// A fused value below the darkest frame is raised towards it in the highlights, and one above the
// brightest frame is lowered towards that in the shadows.
void limitOvershoot(const LumaRow& row, const LevelTable& belowHighlights,
                    const LevelTable& aboveShadows, int bits) {
  forEachVector<int32_t>(row.width, [&](auto di, int x) {
    const hn::Rebind<uint16_t, decltype(di)> du;
    const hn::Rebind<float, decltype(di)> df;
    const auto load = [&](const uint16_t* luma) {
      return hn::PromoteTo(di, hn::LoadU(du, luma + x));
    };
    // The table value, scaled to 0..255, is the share of the fused value that is kept; the rest
    // comes from the bound. The luma is cut to 8 bits and capped so that the gather stays inside
    // the table, which needs `bits` to be 8 or more.
    const auto towards = [&](auto bound, auto fused, const LevelTable& trust, auto luma) {
      const auto level = hn::Min(hn::ShiftRightSame(luma, bits - 8), hn::Set(di, kTopLevel));
      const auto kept =
          hn::ConvertTo(di, hn::GatherIndex(df, trust.data(), level) * hn::Set(df, 255));
      return hn::ShiftRight<8>((hn::Set(di, 255) - kept) * bound + kept * fused + hn::Set(di, 128));
    };

    const auto darkest = load(row.darkest);
    const auto brightest = load(row.brightest);
    auto fused = load(row.fused);
    // Both outcomes are computed for every lane and the comparison picks one. Here the bound is
    // the darkest frame while the trust is looked up with the luma of the second.
    fused = hn::IfThenElse(darkest > fused,
                           towards(darkest, fused, belowHighlights, load(row.second)), fused);
    fused = hn::IfThenElse(brightest < fused, towards(brightest, fused, aboveShadows, brightest),
                           fused);
    hn::StoreU(hn::DemoteTo(du, fused), du, row.fused + x);
  });
}

// Rises from 0 to 1 between the two levels, scaled to the bit depth. At 10 bits they are 60 and
// 100, so a darkest value of 80 gives 0.5.
float shadowRamp(int darkest, int bits) {
  const int start = kShadowRampStart << (bits - 8);
  const int end = kShadowRampEnd << (bits - 8);
  return static_cast<float>(std::clamp(darkest, start, end) - start) /
         static_cast<float>(end - start);
}

// The weight is in 256ths and rounds to nearest: sample 400, target 200 and weight 64 give 89728
// >> 8 = 350.
void pull(uint16_t& sample, int target, int weight) {
  sample = static_cast<uint16_t>(((256 - weight) * sample + weight * target + 128) >> 8);
}

}  // namespace

void ResultYFix_UV(const Mat& fusedY, const std::vector<Mat>& y, int bits,
                   const Mat& highlightGhosts, const Mat& fusedU, const Mat& fusedV,
                   const Mat& darkestU, const Mat& darkestV) {
  const ModeSettings& mode = currentModeSettings();
  const LevelTable belowHighlights = gaussTable(146, kGaussAbove, kSigma);
  const LevelTable aboveShadows = gaussTable(96, kGaussBelow, kSigma);

  const auto pullGhosts = [&](const LumaRow& row, int rowIndex) {
    const uint8_t* ghosts = highlightGhosts.ptr(rowIndex);
    if (std::accumulate(ghosts, ghosts + row.width, 0) == 0) return;  // as most rows are
    const int pair = rowIndex / 2;
    for (int x = 0; x < row.width; ++x) {
      if (ghosts[x] == 0) continue;
      const float highlight = 1.0f - belowHighlights[levelOf(row.second[x], bits)];
      const float ramp = mode.ghostSparesShadows ? shadowRamp(row.darkest[x], bits) : 1.0f;
      const auto weight = static_cast<int>(mode.ghostPull * ramp * highlight * ghosts[x]);
      if (mode.ghostPullsLuma) pull(row.fused[x], row.second[x], weight);
      // Luma of odd size can have a last row or column without a chroma sample, which must not be
      // indexed.
      if (pair >= fusedU.rows || x / 2 >= fusedU.cols) continue;
      pull(fusedU.at<uint16_t>(pair, x / 2), darkestU.at<uint16_t>(pair, x / 2), weight);
      pull(fusedV.at<uint16_t>(pair, x / 2), darkestV.at<uint16_t>(pair, x / 2), weight);
    }
  };

  // A chroma sample is pulled once by each of its four pixels, so both their rows go to one worker.
  const auto fixRowPairs = [&](const zvk::Range& pairs) {
    for (int r = 2 * pairs.start; r < std::min(2 * pairs.end, fusedY.rows); ++r) {
      const LumaRow row{y[0].ptr<uint16_t>(r), y[1].ptr<uint16_t>(r), y[3].ptr<uint16_t>(r),
                        fusedY.ptr<uint16_t>(r), fusedY.cols};
      limitOvershoot(row, belowHighlights, aboveShadows, bits);
      pullGhosts(row, r);
    }
  };
  zvk::parallel_for({0, ceilDiv(fusedY.rows, 2)}, fixRowPairs, zvk::stripeHint(fusedY.size()));
}

}  // namespace zephyl
