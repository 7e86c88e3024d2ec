/*
 * Turns four exposure brackets into four normalised weight planes. The entry points gather curves
 * and optional masks into a WeightRules and hand it to weigh, which has weighRow fill the masks
 * and then blurs them if smoothing is not 0. Within a vector step weighRow looks up its samples
 * from the four frames before it stores a weight, so masks can share buffers with the sources; a
 * store moved ahead of a lookup would feed weights back in as samples.
 */
#include "fusion/weight_masks.h"

#include "fusion/level_table.h"
#include "fusion/mask_ops.h"
#include "fusion/mode_settings.h"
#include "imgcore/imgproc.h"
#include "imgcore/parallel.h"
#include "imgcore/simd.h"

namespace zephyl {
namespace {

using zvk::Mat;

constexpr int kBrackets = 4;
constexpr float kCurveSigma = 28;
constexpr float kNegligibleSum = 0.0001f;

// The curves are indexed by frame, and their centres are levels on an 8-bit scale whatever the
// depth of the sources. The offset moves the four curves together and leaves the hold table alone.
struct WeightRules {
  WeightRules(const ModeSettings& mode, int offset)
      : curves{gaussTable(168 + offset, kGaussBelow, mode.darkestSigma),
               gaussTable(158 + offset, kGaussBothSides, mode.secondDarkestSigma),
               gaussTable(148 + offset, kGaussBothSides, kCurveSigma),
               gaussTable(128 + offset, kGaussAbove, kCurveSigma)},
        hold(gaussTable(mode.portraitHold.level, kGaussAbove, mode.portraitHold.sigma)) {
    for (float& weight : hold) weight *= mode.portraitHold.strength;
  }

  std::array<LevelTable, kBrackets> curves;
  LevelTable hold;  // by the reference's level: how far a portrait pixel is handed to it

  // Each is empty or has the sources' size.
  Mat highlightGhosts;
  Mat otherGhosts;
  Mat portrait;
};

void weighRow(const std::vector<Mat>& src, const std::vector<Mat>& masks, const WeightRules& rules,
              int bits, int y) {
  std::array<const uint16_t*, kBrackets> in;
  std::array<uint16_t*, kBrackets> out;
  for (int frame = 0; frame < kBrackets; ++frame) {
    in[frame] = src[frame].ptr<uint16_t>(y);
    out[frame] = masks[frame].ptr<uint16_t>(y);
  }
  const auto rowOf = [y](const Mat& mask) { return mask.empty() ? nullptr : mask.ptr(y); };
  const uint8_t* highlightGhosts = rowOf(rules.highlightGhosts);
  const uint8_t* otherGhosts = rowOf(rules.otherGhosts);
  const uint8_t* portrait = rowOf(rules.portrait);
  const auto white = static_cast<float>((1 << bits) - 1);

  forEachVector<float>(src[0].cols, [&](auto df, int x) {
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint16_t, decltype(df)> du16;
    const hn::Rebind<uint8_t, decltype(df)> du8;
    const auto zero = hn::Zero(df);
    const auto one = hn::Set(df, 1);
    const auto opaque = hn::Set(df, 255);

    // A 14-bit sample of 8192 is shifted by 6 to level 128, so bits must be at least 8. The clamp
    // keeps samples above white from indexing past the table.
    const auto lookUp = [&](const LevelTable& table, int frame) {
      const auto level =
          hn::ShiftRightSame(hn::PromoteTo(di, hn::LoadU(du16, in[frame] + x)), bits - 8);
      return hn::GatherIndex(df, table.data(), hn::Min(level, hn::Set(di, kTopLevel)));
    };
    const auto loadMask = [&](const uint8_t* row) {
      return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(du8, row + x)));
    };
    const auto fadeOut = [&](auto weight, const uint8_t* ghosts) {
      if (ghosts == nullptr) return weight;
      const auto ghost = loadMask(ghosts);
      // A ghost of 51 leaves 204 / 255 = 0.8 of the weight. Where the ghost is 0 the weight passes
      // through untouched, so that rounding cannot alter it.
      return hn::IfThenElse(ghost == zero, weight, weight * (opaque - ghost) / opaque);
    };

    auto w0 = fadeOut(lookUp(rules.curves[0], 0), highlightGhosts);
    auto w1 = fadeOut(lookUp(rules.curves[1], 1), otherGhosts);
    auto w2 = lookUp(rules.curves[2], 2);
    auto w3 = lookUp(rules.curves[3], 3);
    if (portrait != nullptr) {
      const auto kept = one - lookUp(rules.hold, 2) * loadMask(portrait) / opaque;
      w0 = w0 * kept;
      w1 = w1 * kept;
      // Frame 2 moves towards 1 while the others move towards 0: with kept = 0.25, a w2 of 0.4
      // becomes 0.85 and the rest are quartered. Dividing by the sum below makes up for the
      // changed total.
      w2 = (w2 - one) * kept + one;
      w3 = w3 * kept;
    }

    const auto sum = w0 + w1 + w2 + w3;
    // The division runs in lanes with a zero sum too; the selection then discards its result and
    // gives frame 2 the full share.
    const auto exposed = sum > hn::Set(df, kNegligibleSum);
    const auto store = [&](int frame, auto weight, auto fallback) {
      // The conversion truncates: at 14 bits four equal weights give 4095 each, together 3 short
      // of 16383.
      const auto share = hn::IfThenElse(exposed, weight / sum, fallback) * hn::Set(df, white);
      hn::StoreU(hn::DemoteTo(du16, hn::ConvertTo(di, share)), du16, out[frame] + x);
    };
    store(0, w0, zero);
    store(1, w1, zero);
    store(2, w2, one);
    store(3, w3, zero);
  });
}

void weigh(const std::vector<Mat>& src, const std::vector<Mat>& masks, const WeightRules& rules,
           int bits, int smoothing) {
  zvk::forEachRow(src[0].size(), [&](int y) { weighRow(src, masks, rules, bits, y); });
  if (smoothing == 0) return;
  for (const Mat& mask : masks) boxSmooth(mask, smoothing);
}

}  // namespace

void calc_weight_mask(const std::vector<Mat>& src, const std::vector<Mat>& weight_mask, int bits) {
  weigh(src, weight_mask, WeightRules(ModeSettings{}, 0), bits, 0);
}

void calc_weight_mask(const std::vector<Mat>& src, const std::vector<Mat>& weight_mask,
                      const Mat& highlightGhosts, const Mat& otherGhosts, int bits,
                      int fusion_num) {
  ZVK_ASSERT(weight_mask.size() == 4);
  ZVK_ASSERT(fusion_num == 4);
  const ModeSettings& mode = currentModeSettings();
  WeightRules rules(mode, curveOffset(mode.offset));
  rules.highlightGhosts = highlightGhosts;
  rules.otherGhosts = otherGhosts;
  weigh(src, weight_mask, rules, bits, mode.smoothing);
}

void calc_weight_mask_face_keepportrait(const std::vector<Mat>& src, const Mat& portraitMask,
                                        const std::vector<Mat>& weight_mask,
                                        const Mat& highlightGhosts, const Mat& otherGhosts,
                                        int bits, int fusion_num) {
  ZVK_ASSERT(weight_mask.size() == 4);
  ZVK_ASSERT(fusion_num == 4);
  const ModeSettings& mode = currentModeSettings();
  WeightRules rules(mode, curveOffset(mode.offsetWithPortrait));
  rules.highlightGhosts = highlightGhosts;
  rules.otherGhosts = otherGhosts;
  // weighRow reads the portrait at the sources' coordinates, hence the resize; the ghost masks are
  // used as they come and must fit already.
  zvk::resize(portraitMask, rules.portrait, src[0].size(), zvk::kInterArea);
  weigh(src, weight_mask, rules, bits, mode.smoothingWithPortrait);
}

}  // namespace zephyl
