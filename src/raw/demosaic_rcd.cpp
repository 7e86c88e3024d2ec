/*
 * Demosaics in overlapping tiles, blending estimates from two directions in favour of the one with
 * less detail. run_demosic() lets each parallel range reuse one Tile, whose develop() loads the
 * samples, fills in green at red and blue sites, then red and blue at each other's sites, and
 * finally both at the green sites. Each stage reads planes that earlier ones filled, so their
 * order is fixed. Tiles write disjoint parts of the image, and border_fill() supplies the frame
 * that none of them writes.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "raw/demosaic.h"

namespace zephyl::raw_engine {
namespace {

constexpr int kTileSize = 256;
constexpr int kBorder = 9;
// Neighbouring tiles overlap by 18 so that their written parts meet: the first ends at 246 and the
// next begins at 238 + 9 = 247. The step must stay even, or the colour pattern would shift between
// tiles.
constexpr int kTileStep = kTileSize - 2 * kBorder;
constexpr int kTileArea = kTileSize * kTileSize;
constexpr int kReach = 4;  // of every estimate

// Steps within a tile.
constexpr int kEast = 1;
constexpr int kSouth = kTileSize;
constexpr int kSouthEast = kSouth + kEast;
constexpr int kSouthWest = kSouth - kEast;

constexpr float kEps = 1e-5f;
constexpr float kEpsSquared = 1e-10f;

// The energy of the detail along one direction, blind to the alternation of the colours.
inline float highPass(const float* cfa, int step) {
  // The weights of the even steps (-3, 6, -3) and of the odd ones (1, -1, -1, 1) each sum to zero,
  // so a flat area gives 0 even where its two colours differ, say 100 and 40.
  return square((cfa[-3 * step] - cfa[-step] - cfa[step] + cfa[3 * step]) -
                3 * (cfa[-2 * step] + cfa[2 * step]) + 6 * cfa[0]);
}

// The first direction's share of the detail in both.
inline float detailShare(float first, float second) {
  first = std::max(kEpsSquared, first);
  return first / (first + std::max(kEpsSquared, second));
}

// Of a site's own share and the mean of its diagonal neighbours', the more decided one.
inline float moreDecided(float central, float neighbourhood) {
  // With 0.6 here and 0.2 around, the distances from 0.5 are 0.1 and 0.3, so 0.2 wins. A tie keeps
  // the site's own share.
  return std::abs(0.5f - central) < std::abs(0.5f - neighbourhood) ? neighbourhood : central;
}

inline float intp(float share, float a, float b) { return b + share * (a - b); }

// What one neighbour suggests, and how steep the image is on the way to it.
struct Estimate {
  float value;
  float gradient;
};

// Both ends of an axis, each weighted by the other's gradient.
template <typename Towards>
inline float alongAxis(const Towards& towards, int step) {
  const Estimate a = towards(-step);
  const Estimate b = towards(step);
  // With gradients 1 for a and 3 for b, a gets weight 3/4, so the smoother side dominates. Callers
  // start each gradient from kEps, which keeps the divisor positive.
  return (a.gradient * b.value + b.gradient * a.value) / (a.gradient + b.gradient);
}

}  // namespace

// The work memory of one tile after another. Tiles start at even coordinates, so they share the
// image's pattern.
class RCD_Demosaic::Tile {
 public:
  explicit Tile(const RCD_Demosaic& image) : image_(image) {}

  void develop(int top, int left) {
    rows_ = std::min(kTileSize, image_.height - top);
    cols_ = std::min(kTileSize, image_.width - left);
    // A tile this short has nothing to write and leaves no gap: at width 248 the second tile holds
    // 10 columns, but the first already wrote up to column 238, the last one before the border.
    if (rows_ <= 2 * kBorder || cols_ <= 2 * kBorder) return;
    load(top, left);
    discriminateAxes();
    lowPass();
    interpolateGreen();
    discriminateDiagonals();
    interpolateAtRedAndBlue();
    interpolateAtGreen();
    store(top, left);
  }

 private:
  // A half plane has one entry for each pair of columns, at index / 2.
  struct Planes {
    float cfa[kTileArea];
    float rgb[3][kTileArea];
    float verticalShare[kTileArea];
    float half[kTileArea / 2];  // the low-pass image, later the south-east diagonal's share
    float southEastDetail[kTileArea / 2];
    float southWestDetail[kTileArea / 2];
  };
  enum class Sites { kRedAndBlue, kGreen };

  // body(index, colour) for the sites of one kind at least `margin` inside the tile.
  template <typename Body>
  void forEachSite(Sites sites, int margin, const Body& body) const {
    for (int y = margin; y < rows_ - margin; ++y) {
      const bool skipFirst = (image_.colour(y, margin) == kGreen) != (sites == Sites::kGreen);
      const int first = margin + skipFirst;
      const int own = image_.colour(y, first);
      const int end = y * kTileSize + cols_ - margin;
      for (int i = y * kTileSize + first; i < end; i += 2) body(i, own);
    }
  }

  void load(int top, int left) {
    // The buffer is reused, and estimates near the margins also read entries that no step fills.
    // Without clearing, they would depend on the tile developed before.
    std::memset(planes_.get(), 0, sizeof(Planes));
    for (int y = 0; y < rows_; ++y) {
      const uint16_t* samples = image_.raw_img.ptr<uint16_t>(top + y) + left;
      for (int x = 0; x < cols_; ++x) {
        const int i = y * kTileSize + x;
        planes_->cfa[i] = planes_->rgb[image_.colour(y, x)][i] = samples[x];
      }
    }
  }

  void discriminateAxes() {
    float vertical[3][kTileSize];  // a ring of rows
    float horizontal[kTileSize];
    const auto measureRow = [this](int y, int step, int margin, float* detail) {
      const float* row = planes_->cfa + y * kTileSize;
      for (int x = margin; x < cols_ - margin; ++x) detail[x] = highPass(row + x, step);
    };
    // Rows 3 and 4 start the ring; each turn then adds only row y + 1, which replaces row y - 2.
    for (const int y : {kReach - 1, kReach}) measureRow(y, kSouth, kReach, vertical[y % 3]);
    for (int y = kReach; y < rows_ - kReach; ++y) {
      measureRow(y + 1, kSouth, kReach, vertical[(y + 1) % 3]);
      measureRow(y, kEast, kReach - 1, horizontal);
      for (int x = kReach; x < cols_ - kReach; ++x) {
        planes_->verticalShare[y * kTileSize + x] =
            detailShare(vertical[(y - 1) % 3][x] + vertical[y % 3][x] + vertical[(y + 1) % 3][x],
                        horizontal[x - 1] + horizontal[x] + horizontal[x + 1]);
      }
    }
  }

  // Blends the estimates along the row and along the column.
  template <typename Towards>
  float alongAxes(int i, const Towards& towards) const {
    const float* share = planes_->verticalShare + i;
    const float around =
        0.25f * (share[-kSouthEast] + share[-kSouthWest] + share[kSouthWest] + share[kSouthEast]);
    // A high vertical share means strong changes down the column, so the blend leans to the
    // estimate along the row; a share of 1 takes that alone.
    return intp(moreDecided(*share, around), alongAxis(towards, kEast), alongAxis(towards, kSouth));
  }

  void lowPass() {
    forEachSite(Sites::kRedAndBlue, 2, [this](int i, int) {
      const float* cfa = planes_->cfa + i;
      planes_->half[i / 2] =
          cfa[0] + 0.5f * (cfa[-kSouth] + cfa[kSouth] + cfa[-kEast] + cfa[kEast]) +
          0.25f * (cfa[-kSouthEast] + cfa[-kSouthWest] + cfa[kSouthWest] + cfa[kSouthEast]);
    });
  }

  void interpolateGreen() {
    forEachSite(Sites::kRedAndBlue, kReach, [this](int i, int) {
      const float* cfa = planes_->cfa + i;
      const float* low = planes_->half + i / 2;
      planes_->rgb[kGreen][i] = alongAxes(i, [=](int s) {
        // In the half plane an offset of s means two samples in direction s, so low[s] belongs to
        // the next site of the same colour. The ratio corrects the neighbour for brightness:
        // cfa[s] = 100, low[0] = 440 and low[s] = 360 give 100 * 880 / 800 = 110.
        return Estimate{cfa[s] * (2 * low[0]) / (kEps + low[0] + low[s]),
                        kEps + (std::abs(cfa[s] - cfa[-s]) + std::abs(cfa[0] - cfa[2 * s])) +
                            (std::abs(cfa[s] - cfa[3 * s]) + std::abs(cfa[2 * s] - cfa[4 * s]))};
      });
    });
  }

  // Overwrites the low-pass image in `half`, so green must be complete by now. Only the odd column
  // of each pair is measured, and that value stands for the pair.
  void discriminateDiagonals() {
    constexpr int kMargin = kReach - 1;
    for (int y = kMargin; y < rows_ - kMargin; ++y) {
      for (int x = kMargin; x < cols_ - kMargin; x += 2) {
        const int i = y * kTileSize + x;
        planes_->southEastDetail[i / 2] = highPass(planes_->cfa + i, kSouthEast);
        planes_->southWestDetail[i / 2] = highPass(planes_->cfa + i, kSouthWest);
      }
    }
    forEachSite(Sites::kRedAndBlue, kReach, [this](int i, int) {
      const int northWest = (i - kSouthEast) / 2;
      const int southWest = (i + kSouthWest) / 2;
      const float* p = planes_->southEastDetail;
      const float* q = planes_->southWestDetail;
      planes_->half[i / 2] = detailShare(p[northWest] + p[i / 2] + p[southWest + 1],
                                         q[northWest + 1] + q[i / 2] + q[southWest]);
    });
  }

  void interpolateAtRedAndBlue() {
    forEachSite(Sites::kRedAndBlue, kReach, [this](int i, int own) {
      const float* share = planes_->half;
      const float around = 0.25f * (share[(i - kSouthEast) / 2] + share[(i - kSouthWest) / 2] +
                                    share[(i + kSouthWest) / 2] + share[(i + kSouthEast) / 2]);
      const float* green = planes_->rgb[kGreen] + i;
      // At a red site this is the blue plane, and the reverse. The diagonal neighbours are sites
      // of that colour and hold samples, so no result of this pass feeds another.
      float* wanted = planes_->rgb[kBlue - own] + i;
      const auto towards = [=](int s) {
        return Estimate{wanted[s] - green[s], kEps + std::abs(wanted[s] - wanted[-s]) +
                                                  std::abs(wanted[s] - wanted[3 * s]) +
                                                  std::abs(green[0] - green[2 * s])};
      };
      *wanted = *green + intp(moreDecided(share[i / 2], around), alongAxis(towards, kSouthWest),
                              alongAxis(towards, kSouthEast));
    });
  }

  // Runs last because a green site's neighbours are red along one axis and blue along the other,
  // so half of the values wanted here come from interpolateAtRedAndBlue().
  void interpolateAtGreen() {
    forEachSite(Sites::kGreen, kReach, [this](int i, int) {
      const float* green = planes_->rgb[kGreen] + i;
      for (const int colour : {kRed, kBlue}) {
        float* wanted = planes_->rgb[colour] + i;
        *wanted = *green + alongAxes(i, [=](int s) {
          return Estimate{wanted[s] - green[s], kEps + std::abs(green[0] - green[2 * s]) +
                                                    std::abs(wanted[s] - wanted[-s]) +
                                                    std::abs(wanted[s] - wanted[3 * s])};
        });
      }
    });
  }

  void store(int top, int left) const {
    for (int y = kBorder; y < rows_ - kBorder; ++y) {
      Pixel* pixels = image_.dst_img.ptr<Pixel>(top + y) + left;
      for (int x = kBorder; x < cols_ - kBorder; ++x) {
        for (int c = 0; c < 3; ++c) {
          pixels[x][c] = saturateCast<uint16_t>(planes_->rgb[c][y * kTileSize + x] + 0.5f);
        }
      }
    }
  }

  const RCD_Demosaic& image_;
  const std::unique_ptr<Planes, zvk::FastFree> planes_{zvk::allocateBuffer<Planes>(1).release()};
  int rows_ = 0;
  int cols_ = 0;
};

void RCD_Demosaic::run_demosic() {
  const int across = ceilDiv(width, kTileStep);
  const int down = ceilDiv(height, kTileStep);
  const auto develop = [&](const zvk::Range& tiles) {
    Tile tile(*this);
    for (int i = tiles.start; i < tiles.end; ++i) {
      tile.develop(i / across * kTileStep, i % across * kTileStep);
    }
  };
  zvk::parallel_for({0, across * down}, develop, across * down >> 3);
  border_fill(kBorder);
}

}  // namespace zephyl::raw_engine
