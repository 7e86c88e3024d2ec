/*
 * Splits BGR into gamma-coded green and half-size logarithmic colour ratios, and rebuilds BGR from
 * them. Both directions work on pairs of rows, because one chroma row serves two luma rows, and
 * the pairs run in parallel with scratch rows that belong to the stripe. On the way there the
 * ratios come from 2 x 2 means taken before the gamma; on the way back green is recovered first,
 * and blue and red are that green times their ratio.
 */
#include "fusion/yuv16.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imgcore/parallel.h"
#include "imgcore/simd.h"

namespace zephyl {
namespace {

using zvk::Mat;

// The largest clipped sample and also the largest chroma code, so it bounds the gamma table and
// the ratio table alike.
constexpr int kMaxCode = 16383;
constexpr int kNeutralChroma = 8192;
// Codes per unit of natural logarithm: a doubled ratio adds about 710. The code range therefore
// spans ratios from e^-8 to nearly e^8.
constexpr float kChromaScale = 1024;
constexpr int kRowPairHintShift = 18;

// A blue of 200 over a green of 100 gives 8192 + 709.8, rounded to 8902. Without green there is no
// ratio and the block counts as neutral; without colour the logarithm would be minus infinity, so
// the lowest code is returned directly. The clamp is needed for extremes such as 16383 over 1,
// which would reach 18129.
uint16_t chromaCode(int colour, int green) {
  if (green == 0) return kNeutralChroma;
  if (colour == 0) return 0;
  const float ratio = static_cast<float>(colour) / static_cast<float>(green);
  const auto code = static_cast<int>(std::log(ratio) * kChromaScale + kNeutralChroma + 0.5f);
  return static_cast<uint16_t>(std::clamp(code, 0, kMaxCode));
}

// One row of BGR, clipped and split so that all but the table lookups run as vectors.
struct SplitRow {
  explicit SplitRow(int width) : blue(width), green(width), red(width) {}

  void load(const uint16_t* bgr) {
    forEachVector<uint16_t>(static_cast<int>(green.size()), [&](auto d, int x) {
      hn::Vec<decltype(d)> b, g, r;
      hn::LoadInterleaved3(d, bgr + 3 * x, b, g, r);
      // The samples index the gamma table later, so they have to be clipped before they are
      // stored.
      const auto white = hn::Set(d, kMaxCode);
      b = hn::Min(b, white);
      g = hn::Min(g, white);
      r = hn::Min(r, white);
      hn::StoreU(b, d, &blue[x]);
      hn::StoreU(g, d, &green[x]);
      hn::StoreU(r, d, &red[x]);
    });
  }

  std::vector<uint16_t> blue, green, red;
};

void lookUp(const std::vector<uint16_t>& samples, const uint16_t* table, uint16_t* out) {
  std::ranges::transform(samples, out, [table](uint16_t sample) { return table[sample]; });
}

int blockMean(const std::vector<uint16_t>& upper, const std::vector<uint16_t>& lower, int block) {
  return (upper[2 * block] + upper[2 * block + 1] + lower[2 * block] + lower[2 * block + 1] + 2) >>
         2;
}

// The ratio of each chroma code, repeated for both pixels that share it.
void expandChroma(const int16_t* codes, const std::vector<float>& ratios, std::vector<float>& out) {
  for (size_t i = 0; i < out.size() / 2; ++i) {
    // Codes are read as signed, so a negative one counts as 0 instead of indexing before the
    // table.
    out[2 * i] = out[2 * i + 1] = ratios[std::clamp<int>(codes[i], 0, kMaxCode)];
  }
}

void storeBgrRow(const uint16_t* green, const float* blueRatio, const float* redRatio, int width,
                 int white, uint16_t* bgr) {
  forEachVector<float>(width, [&](auto df, int x) {
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint16_t, decltype(df)> du;
    const auto g = hn::LoadU(du, green + x);
    // Rounding half up as (trunc(2 p) + 1) / 2 is exact, which p + 0.5 in single precision is not.
    const auto twiceGreen = hn::ConvertTo(df, hn::ShiftLeft<1>(hn::PromoteTo(di, g)));
    const auto scaled = [&](const float* ratio) {
      // Capping at twice white keeps the rounding exact at the top: (2 * white + 1) >> 1 is white
      // again. With a green of 3 and a ratio of 0.5, twice is 3 and the result is (3 + 1) >> 1 =
      // 2.
      const auto twice = hn::Min(hn::LoadU(df, ratio + x) * twiceGreen, hn::Set(df, 2.0f * white));
      return hn::DemoteTo(du, hn::ShiftRight<1>(hn::ConvertTo(di, twice) + hn::Set(di, 1)));
    };
    hn::StoreInterleaved3(scaled(blueRatio), g, scaled(redRatio), du, bgr + 3 * x);
  });
}

}  // namespace

void bgr16toyuv16(const Mat& bgr, const Mat& maxLuma, const Mat& y, const Mat& u, const Mat& v,
                  const uint16_t* gammaTable) {
  const int blocks = maxLuma.cols / 2;
  const auto convertRowPairs = [&](const zvk::Range& pairs) {
    SplitRow upper(2 * blocks);
    SplitRow lower(2 * blocks);
    for (int pair = pairs.start; pair < pairs.end; ++pair) {
      for (const int row : {2 * pair, 2 * pair + 1}) {
        SplitRow& split = row % 2 == 0 ? upper : lower;
        split.load(bgr.ptr<uint16_t>(row));
        lookUp(split.green, gammaTable, y.ptr<uint16_t>(row));
      }
      auto* uRow = u.ptr<uint16_t>(pair);
      auto* vRow = v.ptr<uint16_t>(pair);
      auto* upperMax = maxLuma.ptr<uint16_t>(2 * pair);
      auto* lowerMax = maxLuma.ptr<uint16_t>(2 * pair + 1);
      for (int block = 0; block < blocks; ++block) {
        const int blue = blockMean(upper.blue, lower.blue, block);
        const int green = blockMean(upper.green, lower.green, block);
        const int red = blockMean(upper.red, lower.red, block);
        uRow[block] = chromaCode(blue, green);
        vRow[block] = chromaCode(red, green);
        // One value for the whole block, from its means.
        const uint16_t brightest = gammaTable[(3 * std::max({blue, green, red}) + green) >> 2];
        // The index is three quarters of the largest mean and one quarter of green: blue 400,
        // green 200 and red 100 give (1200 + 200) >> 2 = 350. Being a mean of clipped values, it
        // stays within the table.
        upperMax[2 * block] = upperMax[2 * block + 1] = brightest;
        lowerMax[2 * block] = lowerMax[2 * block + 1] = brightest;
      }
    }
  };
  zvk::parallel_for({0, maxLuma.rows / 2}, convertRowPairs,
                    zvk::stripeHint(maxLuma.size(), kRowPairHintShift));
}

void yuv16tobgr(const Mat& y, const Mat& u, const Mat& v, const Mat& bgr,
                const uint16_t* degammaTable, int bits) {
  std::vector<float> ratios(kMaxCode + 1);
  for (int code = 0; code <= kMaxCode; ++code) {
    ratios[code] = std::exp(static_cast<float>(code - kNeutralChroma) / kChromaScale);
  }

  const int white = (1 << bits) - 1;
  // An odd last column is dropped, since expandChroma fills pixels in pairs.
  const int width = y.cols / 2 * 2;
  const auto convertRowPairs = [&](const zvk::Range& pairs) {
    std::vector<float> blueRatio(width);
    std::vector<float> redRatio(width);
    std::vector<uint16_t> green(width);
    for (int pair = pairs.start; pair < pairs.end; ++pair) {
      expandChroma(u.ptr<int16_t>(pair), ratios, blueRatio);
      expandChroma(v.ptr<int16_t>(pair), ratios, redRatio);
      for (const int row : {2 * pair, 2 * pair + 1}) {
        const auto* luma = y.ptr<int16_t>(row);
        std::transform(luma, luma + width, green.begin(),
                       [=](int code) { return degammaTable[std::clamp(code, 0, white)]; });
        storeBgrRow(green.data(), blueRatio.data(), redRatio.data(), width, white,
                    bgr.ptr<uint16_t>(row));
      }
    }
  };
  zvk::parallel_for({0, y.rows / 2}, convertRowPairs, zvk::stripeHint(y.size(), kRowPairHintShift));
}

}  // namespace zephyl
