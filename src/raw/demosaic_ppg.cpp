// Red and blue need only the mosaic and the greens of three rows. So a band of rows keeps those
// greens in a small ring and writes each pixel of the colour image once.
#include <algorithm>

#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "raw/demosaic.h"
#include "raw/sample_pairs.h"

namespace zephyl::raw_engine {
namespace {

constexpr int kGreenReach = 3;  // of the green estimate; nearer to an edge green is a plain mean
constexpr int kBandRows = 32;

template <class V>
HWY_INLINE V distance(V a, V b) {
  return hn::Abs(a - b);
}

template <class V>
HWY_INLINE V clip(V value) {
  const hn::DFromV<V> d;
  return hn::Clamp(value, hn::Zero(d), hn::Set(d, UINT16_MAX));
}

template <class V>
struct Estimate {
  V value;
  V roughness;
};

// Green at red or blue sites from the seven samples along one axis, `step` apart.
template <class D>
HWY_INLINE Estimate<hn::Vec<D>> greenAlong(D d, const uint16_t* site, ptrdiff_t step) {
  // As the second of a pair, which never reads past the end of a row.
  const auto at = [&](int k) { return loadPairs(d, site + k * step - 1).second; };
  const auto at3Before = loadPairs(d, site - 3 * step).first;
  const auto before = at(-1), centre = at(0), after = at(1);

  const auto guess = hn::ShiftRight<2>(hn::ShiftLeft<1>(before + centre + after) - at(-2) - at(2));
  const auto near = distance(at(-2), centre) + distance(at(2), centre) + distance(before, after);
  const auto far = distance(at(3), after) + distance(at3Before, before);
  return {hn::Clamp(guess, hn::Min(before, after), hn::Max(before, after)),
          near + hn::ShiftLeft<1>(near + far)};
}

// A site's own sample and its green.
template <class V>
struct Site {
  V sample;
  V green;
};

// Twice the colour that the two opposite neighbours share, at a site with that green.
template <class V>
HWY_INLINE V doubleGuess(V green, Site<V> a, Site<V> b) {
  return a.sample + b.sample + green + green - a.green - b.green;
}

template <class V>
HWY_INLINE V between(V green, Site<V> a, Site<V> b) {
  return clip(hn::ShiftRight<1>(doubleGuess(green, a, b)));
}

template <class V>
HWY_INLINE Estimate<V> alongDiagonal(V green, Site<V> a, Site<V> b) {
  return {doubleGuess(green, a, b),
          distance(a.sample, b.sample) + distance(a.green, green) + distance(b.green, green)};
}

// The smoother diagonal's estimate, or the mean of both.
template <class V>
HWY_INLINE V chooseDiagonal(Estimate<V> a, Estimate<V> b) {
  const V first = hn::IfThenElse(a.roughness > b.roughness, b.value, a.value);
  const V second = hn::IfThenElse(a.roughness < b.roughness, a.value, b.value);
  return clip(hn::ShiftRight<2>(first + second));
}

// The rows above, at and below the one being finished.
struct RowWindow {
  const uint16_t* samples[3];
  const uint16_t* greens[3];
};

// Fills columns 1 to width - 2 of the row's own colour (red or blue) and of the other one. They go
// in pairs, of which site kGreenSite (0 or 1) is the green.
template <int kGreenSite>
void interpolateRedAndBlue(const RowWindow window, int width, uint16_t* own, uint16_t* other) {
  forEachVector<int32_t>(width / 2 - 1, [&](auto d, int pair) {
    using V = hn::Vec<decltype(d)>;
    const int col = 1 + 2 * pair;
    // x runs from -1 to 2, counted from the pair's first site.
    const auto site = [&](int y, int x) {
      const int start = col + (x < 1 ? -1 : 1);
      const auto samples = loadPairs(d, window.samples[y + 1] + start);
      const auto greens = loadPairs(d, window.greens[y + 1] + start);
      return x & 1 ? Site<V>{samples.first, greens.first} : Site<V>{samples.second, greens.second};
    };

    constexpr int g = kGreenSite;
    const V ownAtGreen = between(site(0, g).green, site(0, g - 1), site(0, g + 1));
    const V otherAtGreen = between(site(0, g).green, site(-1, g), site(1, g));

    constexpr int c = 1 - kGreenSite;
    const Site<V> centre = site(0, c);
    const V otherAtOwn =
        chooseDiagonal(alongDiagonal(centre.green, site(-1, c - 1), site(1, c + 1)),
                       alongDiagonal(centre.green, site(-1, c + 1), site(1, c - 1)));

    if constexpr (kGreenSite == 0) {
      storePairs(d, ownAtGreen, centre.sample, own + col);
      storePairs(d, otherAtGreen, otherAtOwn, other + col);
    } else {
      storePairs(d, centre.sample, ownAtGreen, own + col);
      storePairs(d, otherAtOwn, otherAtGreen, other + col);
    }
  });
}

void interleave(const uint16_t* red, const uint16_t* green, const uint16_t* blue, int count,
                uint16_t* pixels) {
  forEachVector<uint16_t>(count, [=](auto d, int x) {
    hn::StoreInterleaved3(hn::LoadU(d, red + x), hn::LoadU(d, green + x), hn::LoadU(d, blue + x), d,
                          pixels + 3 * x);
  });
}

}  // namespace

void PPG_Demosaic::interpolateGreen(int row, uint16_t* green) const {
  const auto fillWithMeans = [&](int begin, int end) {
    for (int col = begin; col < end; ++col) {
      green[col] = neighbourMeans(row, col, Rounding::kNearest)[kGreen];
    }
  };
  if (row < kGreenReach || row >= height - kGreenReach || width <= 2 * kGreenReach) {
    return fillWithMeans(0, width);
  }

  const auto* samples = raw_img.ptr<uint16_t>(row);
  const ptrdiff_t rowStep = raw_img.step / 2;
  const int first = firstNonGreen(row, kGreenReach);
  const int pairs = width / 2 - kGreenReach;
  forEachVector<int32_t>(pairs, [=](auto d, int pair) {
    const int col = first + 2 * pair;
    const auto across = greenAlong(d, samples + col, 1);
    const auto down = greenAlong(d, samples + col, rowStep);
    storePairs(d, hn::IfThenElse(across.roughness > down.roughness, down.value, across.value),
               loadPairs(d, samples + col).second, green + col);
  });
  fillWithMeans(0, first);
  fillWithMeans(first + 2 * pairs, width);
}

void PPG_Demosaic::interpolateBand(const zvk::Range& rows) const {
  const auto scratch = zvk::allocateBuffer<uint16_t>(size_t{5} * width);
  const auto green = [&](int row) { return scratch.get() + row % 3 * width; };
  uint16_t* const red = scratch.get() + 3 * width;
  uint16_t* const blue = red + width;

  interpolateGreen(rows.start - 1, green(rows.start - 1));
  interpolateGreen(rows.start, green(rows.start));
  for (int row = rows.start; row < rows.end; ++row) {
    interpolateGreen(row + 1, green(row + 1));
    RowWindow window;
    for (int i = 0; i < 3; ++i) {
      window.samples[i] = raw_img.ptr<uint16_t>(row - 1 + i);
      window.greens[i] = green(row - 1 + i);
    }
    const bool redRow = colour(row, firstNonGreen(row, 0)) == kRed;
    const auto finish =
        colour(row, 1) == kGreen ? interpolateRedAndBlue<0> : interpolateRedAndBlue<1>;
    finish(window, width, redRow ? red : blue, redRow ? blue : red);
    interleave(red + 1, green(row) + 1, blue + 1, width - 2, dst_img.ptr<uint16_t>(row) + 3);
  }
}

void PPG_Demosaic::run_demosic() {
  border_interpolate(1);
  if (width < 3 || height < 3) return;

  const auto bands = [this](const zvk::Range& range) {
    interpolateBand({1 + range.start * kBandRows, std::min(1 + range.end * kBandRows, height - 1)});
  };
  zvk::parallel_for({0, ceilDiv(height - 2, kBandRows)}, bands,
                    zvk::stripeHint(raw_img.size(), 17));
}

}  // namespace zephyl::raw_engine
