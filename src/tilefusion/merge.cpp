// Merges the aligned tiles. Every frame adds one term to a tile: its own match where that agrees
// with the reference within the noise, the reference again where it does not. The windowed sums are
// then added up and divided by the number of frames.
#include <algorithm>

#include "imgcore/numeric.h"
#include "tilefusion/claim.h"
#include "tilefusion/context.h"
#include "tilefusion/dct.h"

namespace zephyl {
namespace {

constexpr int kTileSamples = kSorvaneTile * kSorvaneTile;
constexpr int kShortestRun = 100;

template <typename T>
struct alignas(64) Block : std::array<T, kTileSamples> {};

// One tile of a frame in all four planes.
struct Tile {
  std::array<Block<int16_t>, 4> samples;
  std::array<Block<float>, 4> values;  // in the domain of the merge

  template <typename Domain>
  void load(const HalfPlanes& planes, cv::Point place) {
    for (int p = 0; p < 4; ++p) {
      for (int y = 0; y < kSorvaneTile; ++y) {
        std::memcpy(&samples[p][y * kSorvaneTile], planes[p].ptr<int16_t>(place.y + y, place.x),
                    kSorvaneTile * sizeof(int16_t));
      }
      std::copy(samples[p].begin(), samples[p].end(), values[p].begin());
      Domain::enter(values[p].data());
    }
  }
};

using Variances = std::array<float, 4>;

// How much of a difference passes as noise: all of a small one, none of a large one.
float shrinkage(float variance, float difference) {
  return variance / (variance + difference * difference);
}

// A domain gives the share of the match that enters each value; the most doubtful plane decides.

struct SampleDomain {
  static void enter(float*) {}
  static void leave(float*) {}

  SampleDomain(const Tile& reference, const Tile& match, const Variances& variances) {
    for (int p = 0; p < 4; ++p) {
      int sum = 0;
      for (int k = 0; k < kTileSamples; ++k) {
        const int16_t a = std::max<int16_t>(reference.samples[p][k], 0);
        const int16_t b = std::max<int16_t>(match.samples[p][k], 0);
        sum += static_cast<int16_t>(std::max(a, b) - std::min(a, b));
      }
      tileShare =
          std::min(tileShare, shrinkage(variances[p], static_cast<float>(sum) / kTileSamples));
    }
  }
  float share(int) const { return tileShare; }

  float tileShare = 1;
};

struct DctDomain {
  static void enter(float* block) { forwardDct16x16(block); }
  static void leave(float* block) { inverseDct16x16(block); }

  DctDomain(const Tile& reference, const Tile& match, const Variances& variances) {
    shares.fill(1);
    for (int p = 0; p < 4; ++p) {
      for (int k = 0; k < kTileSamples; ++k) {
        const float own = shrinkage(variances[p], match.values[p][k] - reference.values[p][k]);
        shares[k] = own < shares[k] ? own : shares[k];
      }
    }
  }
  float share(int k) const { return shares[k]; }

  Block<float> shares;
};

class SorvaneFusionBody {
 public:
  explicit SorvaneFusionBody(SorvaneContext& context) : context_(context) {
    constexpr auto kTenBitsToWorkingScale = static_cast<float>(square(kSorvaneWhite / 1023.0));
    noiseSlope_ = context.csvar * kTenBitsToWorkingScale * context.noiseslope / kTileSamples;
    noiseFloor_ = context.csvar * kTenBitsToWorkingScale * context.noisefloor;

    context.accums.resize(4);
    claimEach({0, 16}, [&](int i) {
      zq::Mat& plane = context.accums[i / 4][i % 4] =
          allocateLarge(context.hrows(), context.hcols(), CV_32F);
      zeroOutside(plane, coveredBy(i / 4));
    });
  }

  void operator()(const zq::Range& tiles) const {
    context_.spatial ? SorvaneMergeTilesSpatial(tiles) : SorvaneMergeTilesDct(tiles);
  }

 private:
  void SorvaneMergeTilesSpatial(const zq::Range& tiles) const {
    for (int tile = tiles.start; tile < tiles.end; ++tile) mergeTile<SampleDomain>(tile);
  }
  void SorvaneMergeTilesDct(const zq::Range& tiles) const {
    for (int tile = tiles.start; tile < tiles.end; ++tile) mergeTile<DctDomain>(tile);
  }

  template <typename Domain>
  void mergeTile(int tile) const {
    const auto placeIn = [&](int frame) {
      return context_.positions[frame].ptr<cv::Point>()[tile];
    };
    Tile reference, match;
    reference.load<Domain>(context_.planes[0], placeIn(0));
    const Variances noise = noiseOf(reference);
    std::array<Block<float>, 4> sums = reference.values;

    for (int frame = 1; frame < context_.count; ++frame) {
      match.load<Domain>(context_.planes[frame], placeIn(frame));
      Variances trusted = noise;
      for (float& variance : trusted) variance *= context_.weights[frame].ptr<float>()[tile];
      const Domain domain(reference, match, trusted);
      for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < kTileSamples; ++k) {
          const float own = reference.values[p][k];
          sums[p][k] += own + domain.share(k) * (match.values[p][k] - own);
        }
      }
    }

    for (int p = 0; p < 4; ++p) {
      Domain::leave(sums[p].data());
      addWindowed(sums[p], p, placeIn(0));
    }
  }

  // The tiles of one set do not overlap and lie side by side, so they cover one rectangle of its
  // planes, each sample once: a tile stores its terms there, and only the rest starts at zero.
  cv::Rect coveredBy(int set) const {
    const cv::Size grid = context_.tileGrid();
    const auto span = [](int tiles, int parity) {
      if (tiles <= parity) return cv::Range(0, 0);
      const int last = tiles - 1 - (tiles - 1 - parity) % 2;  // the last index of that parity
      return cv::Range(parity * kSorvaneStride, last * kSorvaneStride + kSorvaneTile);
    };
    const cv::Range columns = span(grid.width, set % 2), rows = span(grid.height, set / 2);
    return {columns.start, rows.start, columns.size(), rows.size()};
  }

  static void zeroOutside(zq::Mat& plane, const cv::Rect& covered) {
    if (covered.empty()) {
      plane = 0;
      return;
    }
    plane.rowRange(0, covered.y) = 0;
    plane.rowRange(covered.br().y, plane.rows) = 0;
    const zq::Mat band = plane.rowRange(covered.y, covered.br().y);
    band.colRange(0, covered.x) = 0;
    band.colRange(covered.br().x, plane.cols) = 0;
  }

  Variances noiseOf(const Tile& tile) const {
    Variances variances;
    for (int p = 0; p < 4; ++p) {
      int sum = 0;
      for (const int16_t sample : tile.samples[p]) sum += std::max<int16_t>(sample, 0);
      variances[p] = noiseFloor_ + noiseSlope_ * static_cast<float>(sum);
    }
    return variances;
  }

  void addWindowed(const Block<float>& block, int plane, cv::Point origin) const {
    const int set = origin.x / kSorvaneStride % 2 + origin.y / kSorvaneStride % 2 * 2;
    const float* __restrict window = context_.window.ptr<float>();
    for (int y = 0; y < kSorvaneTile; ++y) {
      float* __restrict row = context_.accums[set][plane].ptr<float>(origin.y + y, origin.x);
      for (int x = 0; x < kSorvaneTile; ++x)
        row[x] = block[y * kSorvaneTile + x] * window[y * kSorvaneTile + x];
    }
  }

  SorvaneContext& context_;
  float noiseSlope_;  // for the sum of a tile's samples
  float noiseFloor_;
};

// Adds the other three sets into the first. Within half a tile of the frame's edge only one tile
// covers a sample in that direction, so there the window is taken out again.
struct SorvaneSummaryBody {
  void operator()(const zq::Range& rows) const {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int p = 0; p < 4; ++p) {
        float* __restrict sums = context.accums[0][p].ptr<float>(y);
        for (int set = 1; set < 4; ++set) {
          const float* __restrict more = context.accums[set][p].ptr<float>(y);
          for (int x = 0, count = context.hcols(); x < count; ++x) sums[x] += more[x];
        }
        undoWindowAtEdges(sums, y);
      }
    }
  }

  void undoWindowAtEdges(float* row, int y) const {
    const int cols = context.hcols();
    const float* edge = context.window.ptr<float>(kSorvaneTile);
    const auto atEnd = [&](int j) -> float& {
      return row[j < kSorvaneStride ? j : cols - kSorvaneTile + j];
    };
    if (y >= kSorvaneStride && y < context.hrows() - kSorvaneStride) {
      for (int j = 0; j < kSorvaneTile; ++j) atEnd(j) *= edge[j];
      return;
    }
    const int windowRow = y < kSorvaneStride ? y : y - context.hrows() + kSorvaneTile;
    for (int x = kSorvaneStride; x < cols - kSorvaneStride; ++x) row[x] *= edge[windowRow];
    for (int j = 0; j < kSorvaneTile; ++j) atEnd(j) /= context.window.at<float>(windowRow, j);
  }

  SorvaneContext& context;
};

struct SorvaneNormalizeBody {
  void operator()(const zq::Range& halfRows) const {
    const float scale = 1.0f / static_cast<float>(context.count);
    for (int y = 2 * halfRows.start; y < 2 * halfRows.end; ++y) {
      const float* even = context.accums[0][y % 2 * 2].ptr<float>(y / 2);
      const float* odd = context.accums[0][y % 2 * 2 + 1].ptr<float>(y / 2);
      auto* row = context.input[0].ptr<int16_t>(y);
      for (int x = 0, count = context.hcols(); x < count; ++x) {
        row[2 * x] = roundCast<int16_t>(even[x] * scale);
        row[2 * x + 1] = roundCast<int16_t>(odd[x] * scale);
      }
    }
  }

  SorvaneContext& context;
};

}  // namespace

// No two tiles write the same accumulator sample, so the threads cannot change the sums.
void mergeTiles(SorvaneContext& context) {
  claimRuns(context.tileGrid().area(), kShortestRun, SorvaneFusionBody(context));
}

void sumAccumulators(SorvaneContext& context) {
  claimRuns(context.hrows(), kShortestRun, SorvaneSummaryBody{context});
}

void normalizeMosaic(SorvaneContext& context) {
  claimRuns(context.hrows(), kShortestRun, SorvaneNormalizeBody{context});
  context.accums.clear();
}

}  // namespace zephyl
