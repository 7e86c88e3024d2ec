// The four Bayer positions are filtered alike, so they stay interleaved: a step of one cell is a
// step of two samples. Sizes and coordinates are in cells unless they say otherwise.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "raw/denoise.h"
#include "runstate/log.h"

namespace zephyl {
namespace {

constexpr int kTile = 72;
constexpr int kMargin = 3;  // loaded, but written by the neighbouring tile
constexpr int kTileStep = kTile - 2 * kMargin;
constexpr int kTileSamples = 2 * kTile;
constexpr int kMaxSample = (1 << 14) - 1;  // four of them still add up in 16 bits

// How much of white noise each level's detail holds.
constexpr std::array kLevelNoise = {0.8002f, 0.2735f, 0.1202f, 0.0585f};
constexpr int kWidestScale = 1 << (kLevelNoise.size() - 1);

constexpr int kMaskStep = kTileStep / 2;
constexpr int kMaskMarked = 33;
constexpr int kMaskIgnoredCount = 3;

using TileRow = std::array<int16_t, kTileSamples>;
using TilePlane = std::array<TileRow, kTileSamples>;

struct TilePlanes {
  TilePlane image;
  TilePlane lowPass;
  TilePlane acrossOnly;
};

// The sample that stands for another when a line of `cells` cells is mirrored at its ends.
int mirrored(int sample, int cells) {
  return 2 * zvk::borderInterpolate(sample >> 1, cells) + (sample & 1);
}

inline int16_t hat(int16_t before, int16_t centre, int16_t after) {
  return static_cast<int16_t>(static_cast<uint16_t>(before + 2 * centre + after) >> 2);
}

void smoothAcross(const TileRow& in, int scale, TileRow& out) {
  constexpr int kLast = kTileSamples - 2;
  int16_t padded[kTileSamples + 4 * kWidestScale];
  int16_t* const line = padded + 2 * kWidestScale;
  std::ranges::copy(in, line);
  for (int x = 2; x <= 2 * scale; x += 2) {
    std::memcpy(line - x, &in[x], 2 * sizeof(int16_t));
    std::memcpy(line + kLast + x, &in[kLast - x], 2 * sizeof(int16_t));
  }
  for (int x = 0; x < kTileSamples; ++x) {
    out[x] = hat(line[x - 2 * scale], line[x], line[x + 2 * scale]);
  }
}

// Finishes a row of the next low-pass image, and takes the noise in its detail out of the image.
void shrinkRow(const int16_t* above, const int16_t* centre, const int16_t* below, int16_t limit,
               int16_t* __restrict lowPass, int16_t* __restrict image) {
  const auto negativeLimit = static_cast<int16_t>(-limit);
  for (int x = 0; x < kTileSamples; ++x) {
    const int16_t smoother = hat(above[x], centre[x], below[x]);
    const auto detail = static_cast<int16_t>(lowPass[x] - smoother);
    image[x] = static_cast<int16_t>(image[x] - std::min(std::max(detail, negativeLimit), limit));
    lowPass[x] = smoother;
  }
}

// The details and the last low-pass add up to the image, so shrinking a detail by some amount is
// the same as subtracting that amount from the image.
void wavelet_shrink(TilePlanes& planes, int threshold) {
  planes.lowPass = planes.image;
  int scale = 1;
  for (const float noise : kLevelNoise) {
    const auto limit = saturateCast<int16_t>(noise * static_cast<float>(threshold));
    TilePlane& rows = planes.acrossOnly;
    for (int y = 0; y < kTileSamples; ++y) smoothAcross(planes.lowPass[y], scale, rows[y]);
    for (int y = 0; y < kTileSamples; ++y) {
      shrinkRow(rows[mirrored(y - 2 * scale, kTile)].data(), rows[y].data(),
                rows[mirrored(y + 2 * scale, kTile)].data(), limit, planes.lowPass[y].data(),
                planes.image[y].data());
    }
    scale *= 2;
  }
}

bool isMarked(const zvk::Mat& mask, int tileX, int tileY) {
  const auto span = [](int tile, int size) {
    return zvk::Range{std::max(tile * kMaskStep - 1, 0), std::min((tile + 1) * kMaskStep, size)};
  };
  const zvk::Range rows = span(tileY, mask.rows);
  const zvk::Range cols = span(tileX, mask.cols);
  int count = 0;
  for (int y = rows.start; y < rows.end && count <= kMaskIgnoredCount; ++y) {
    for (int x = cols.start; x < cols.end; ++x) count += mask.ptr(y)[x] >= kMaskMarked;
  }
  return count > kMaskIgnoredCount;
}

// One direction of a tile.
struct TileSpan {
  TileSpan(int tile, int frameSamples)
      : origin(2 * tile * kTileStep),
        loadedCells(std::min(kTile, (frameSamples - origin) / 2 - 1)),
        written{2 * kMargin, std::min(kTileSamples, frameSamples - origin) - 2 * kMargin} {}

  static int count(int frameSamples) {
    return ceilDiv(std::max(frameSamples / 2 - 2 * kMargin, 0), kTileStep);
  }

  int origin;  // in samples of the frame
  int loadedCells;
  zvk::Range written;  // in samples of the tile
};

// Every tile must see the frame as it was. A row of tiles works from a copy of its own samples, so
// only the rows that two of them share need to be saved before any is written.
class WaveletDenoiser {
 public:
  WaveletDenoiser(const zvk::Mat& raw, const zvk::Mat& mask, int bits, int threshold)
      : raw_(raw),
        mask_(mask),
        maxValue_(std::min((1 << bits) - 1, kMaxSample)),
        threshold_(threshold) {}

  void run() {
    const int across = TileSpan::count(raw_.cols);
    const int down = TileSpan::count(raw_.rows);
    if (across == 0 || down == 0) return;
    saveSharedRows(down);
    const auto filter = [&](const zvk::Range& tileRows) {
      const zvk::Mat band(kTileSamples, raw_.cols, zvk::k16UC1);
      const auto planes = zvk::allocateBuffer<TilePlanes>(1);
      for (int tileY = tileRows.start; tileY < tileRows.end; ++tileY) {
        const TileSpan rows(tileY, raw_.rows);
        copyBand(rows, band);
        for (int tileX = 0; tileX < across; ++tileX) {
          if (isMarked(mask_, tileX, tileY)) filterTile(band, rows, {tileX, raw_.cols}, planes[0]);
        }
      }
    };
    zvk::parallel_for({0, down}, filter, across * down >> 4);
  }

 private:
  static constexpr int kBandStep = 2 * kTileStep;               // in samples
  static constexpr int kSharedRows = kTileSamples - kBandStep;  // likewise

  void saveSharedRows(int bands) {
    shared_.resize(bands);
    for (int band = 0; band < bands; ++band) {
      shared_[band] = zvk::Mat(raw_, {0, band * kBandStep, raw_.cols, kSharedRows}).clone();
    }
  }

  const uint16_t* unfilteredRow(int y) const {
    const size_t band = y / kBandStep;
    const bool saved = band < shared_.size() && y % kBandStep < kSharedRows;
    return saved ? shared_[band].ptr<uint16_t>(y % kBandStep) : raw_.ptr<uint16_t>(y);
  }

  // Where the frame ends inside a tile, what was loaded is mirrored to fill it.
  void copyBand(const TileSpan& rows, const zvk::Mat& band) const {
    for (int y = 0; y < kTileSamples; ++y) {
      const uint16_t* in = unfilteredRow(rows.origin + mirrored(y, rows.loadedCells));
      std::transform(in, in + band.cols, band.ptr<uint16_t>(y),
                     [](uint16_t sample) { return std::min<uint16_t>(sample, kMaxSample); });
    }
  }

  void filterTile(const zvk::Mat& band, const TileSpan& rows, const TileSpan& cols,
                  TilePlanes& planes) const {
    for (int y = 0; y < kTileSamples; ++y) {
      TileRow& row = planes.image[y];
      std::copy_n(band.ptr<int16_t>(y) + cols.origin, 2 * cols.loadedCells, row.begin());
      for (int x = 2 * cols.loadedCells; x < kTileSamples; ++x) {
        row[x] = row[mirrored(x, cols.loadedCells)];
      }
    }
    wavelet_shrink(planes, threshold_);
    for (int y = rows.written.start; y < rows.written.end; ++y) {
      const int16_t* in = planes.image[y].data();
      std::transform(
          in + cols.written.start, in + cols.written.end,
          raw_.ptr<int16_t>(rows.origin + y) + cols.origin + cols.written.start,
          [top = maxValue_](int16_t value) { return std::clamp<int16_t>(value, 0, top); });
    }
  }

  const zvk::Mat& raw_;
  const zvk::Mat& mask_;
  const int16_t maxValue_;
  const int threshold_;
  std::vector<zvk::Mat> shared_;  // the first rows of every row of tiles
};

}  // namespace

void wavelet_denoise_dcraw(zvk::Mat& raw, const zvk::Mat& mask, int bits, BayerPattern /*pattern*/,
                           float factor) {
  const int threshold = saturateCast<int>(std::ldexp(8 * factor, bits - 10));
  logAt(kLogSteps, "wavelet threhold=%d", threshold);
  WaveletDenoiser(raw, mask, bits, std::max(threshold, 0)).run();
}

}  // namespace zephyl
