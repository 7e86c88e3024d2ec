/*
 * Turns a tone-mapped plane and its original into Q7 gains, then multiplies colour pixels by them.
 * Both steps work on rows independently, and fillGainMap must have filled the map before
 * applyGainMap reads it.
 */
#include "fusion/gain_map.h"

#include "fusion/coding_curves.h"
#include "imgcore/parallel.h"
#include "imgcore/simd.h"

namespace zephyl {

using zvk::Mat;

void fillGainMap(const Mat& coded, const Mat& original, const uint16_t* decode, int shift,
                 GainLimits limits, const Mat& gain) {
  zvk::forEachRow(gain.size(), [&](int y) {
    const auto ratio = [=](uint16_t code, uint16_t before) {
      if (before == 0) return uint16_t{kUnitGain};
      // Shifting before the division keeps seven fraction bits: a decoded 300 with shift 2 over an
      // original 600 gives 153600 / 600 = 256, twice unity.
      const int after = decode[std::min<int>(code, kMaxCode)] << (shift + kGainShift);
      return static_cast<uint16_t>(std::clamp(after / before, limits.lowest, limits.highest));
    };
    const auto* codes = coded.ptr<uint16_t>(y);
    std::transform(codes, codes + gain.cols, original.ptr<uint16_t>(y), gain.ptr<uint16_t>(y),
                   ratio);
  });
}

void applyGainMap(const Mat& gain, const Mat& bgr, GainRounding rounding) {
  const int bias = rounding == GainRounding::kNearest ? kUnitGain / 2 : 0;
  zvk::forEachRow(bgr.size(), [&](int y) {
    const auto* gains = gain.ptr<uint16_t>(y);
    auto* pixels = bgr.ptr<uint16_t>(y);
    forEachVector<int32_t>(bgr.cols, [=](auto d32, int x) {
      const hn::Rebind<uint16_t, decltype(d32)> du;
      const hn::Rebind<int16_t, decltype(d32)> di;
      const auto factor = hn::PromoteTo(d32, hn::LoadU(du, gains + x));
      // One factor serves all three channels, which keeps their ratios. With gain 192 a channel of
      // 101 becomes 151.5, so 151 rounded down or 152 to nearest. The narrowing saturates at
      // 32767.
      const auto scale = [&](auto channel) {
        const auto product = hn::PromoteTo(d32, channel) * factor + hn::Set(d32, bias);
        return hn::BitCast(du, hn::DemoteTo(di, hn::ShiftRight<kGainShift>(product)));
      };
      hn::Vec<decltype(du)> blue, green, red;
      hn::LoadInterleaved3(du, pixels + 3 * x, blue, green, red);
      hn::StoreInterleaved3(scale(blue), scale(green), scale(red), du, pixels + 3 * x);
    });
  });
}

}  // namespace zephyl
