/*
 * Pulls each sample towards a mean of itself and four neighbours of its colour. fastRawDenoise()
 * copies the frame to scratch; the rows then read only that copy and write to raw, so they can run
 * in parallel without seeing filtered values. denoiseRow() handles a green and a red or blue site
 * together.
 */
#include <algorithm>

#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "raw/denoise.h"
#include "raw/sample_pairs.h"

namespace zephyl {
namespace {

constexpr int kReach = 2;
constexpr int kStrengthBits = 8;

// Site kGreenSite (0 or 1) of each pair of columns is the green.
template <int kGreenSite>
void denoiseRow(const uint16_t* in, ptrdiff_t down, int width, int strength, int maxValue,
                uint16_t* out) {
  forEachVector<int32_t>(width / 2 - kReach, [=](auto d, int pair) {
    const int col = kReach + 2 * pair;
    // The four neighbours lie at plus and minus a and b.
    const auto filter = [&](int site, ptrdiff_t a, ptrdiff_t b) {
      const auto at = [&](ptrdiff_t offset) {
        const auto samples = loadPairs(d, in + col + offset);
        return site == 0 ? samples.first : samples.second;
      };
      const auto own = at(0);
      const auto mean = hn::ShiftRight<3>(hn::ShiftLeft<2>(own) + at(-a) + at(a) + at(-b) + at(b));
      // With 120 among four neighbours of 100, the mean is (480 + 400) / 8 = 110. A fixed strength
      // of 16 gives the limit 110 * 16 >> 8 = 6, so 114 is stored.
      const auto limit = hn::ShiftRight<kStrengthBits>(mean * hn::Set(d, strength));
      return hn::Min(own - hn::Clamp(own - mean, hn::Neg(limit), limit), hn::Set(d, maxValue));
    };
    const auto green = filter(kGreenSite, down - 1, down + 1);
    const auto other = filter(1 - kGreenSite, 2, 2 * down);
    storePairs(d, kGreenSite == 0 ? green : other, kGreenSite == 0 ? other : green, out + col);
  });
}

}  // namespace

void fastRawDenoise(zvk::Mat& raw, zvk::Mat& scratch, float strength, int bits,
                    BayerPattern pattern) {
  raw.copyTo(scratch);
  if (raw.cols <= 2 * kReach || raw.rows <= 2 * kReach) return;

  // The 16-bit cap keeps mean * strength within a signed 32-bit lane: 65535 * 32767 is just below
  // 2^31. A negative strength counts as zero.
  const int fixedStrength =
      std::max<int>(saturateCast<int16_t>(strength * (1 << kStrengthBits)), 0);
  const auto denoise = [&](const zvk::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const auto filter =
          BayerLayout(pattern).rgbIndexAt(0, y) == 1 ? denoiseRow<0> : denoiseRow<1>;
      filter(scratch.ptr<uint16_t>(y), scratch.step / 2, raw.cols, fixedStrength, (1 << bits) - 1,
             raw.ptr<uint16_t>(y));
    }
  };
  zvk::parallel_for({kReach, raw.rows - kReach}, denoise, zvk::stripeHint(raw.size()));
}

}  // namespace zephyl
