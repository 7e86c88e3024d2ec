/*
 * Builds a horizontal and a vertical candidate for each pixel and prefers the one whose
 * neighbourhood varies less in Lab. The image is worked in overlapping tiles, each passing through
 * fixed stages: green, then red and blue with the Lab values, then counts of similar neighbours,
 * then the choice. Each stage depends on planes filled by the earlier ones, and only the last
 * writes to the destination. The areas written by different tiles do not overlap, so tiles can be
 * developed in parallel, while the image's border is filled separately from plain neighbour means.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "raw/demosaic.h"

namespace zephyl::raw_engine {
namespace {

constexpr int kTileSize = 256;
constexpr int kTileMargin = 3;  // each of the three later stages gives up one ring of the tile
// Tiles overlap by 6 pixels so that their finished parts, 250 wide, meet exactly: the tile at 2
// writes 5 to 254, and the one at 252 begins with 255.
constexpr int kTileStep = kTileSize - 2 * kTileMargin;
constexpr int kImageMargin = 2;  // the reach of the green estimate
constexpr int kBorder = kImageMargin + kTileMargin;

enum Direction : int { kAcross, kDown };
constexpr Direction kDirections[] = {kAcross, kDown};

constexpr float kRgbToXyz[3][3] = {{0.680609882f, 0.0351537615f, 0.284236223f},
                                   {0.248334274f, 0.71661061f, 0.0350551084f},
                                   {0.107790127f, -0.50595957f, 1.39844835f}};

// CIELab's compression of every 16-bit value: a cube root with a straight toe.
const float* cubeRootTable() {
  // Built once, on the first call; the language makes other threads wait until the static is
  // complete.
  static const std::vector<float> table = [] {
    std::vector<float> values(UINT16_MAX + 1);
    for (int i = 0; i <= UINT16_MAX; ++i) {
      const double r = i / double{UINT16_MAX};
      // The straight part avoids the cube root's steep slope near 0 and meets it at the threshold,
      // where both are about 0.207.
      values[i] = static_cast<float>(r > 0.008856 ? std::cbrt(r) : 7.787f * r + 16 / 116.0);
    }
    return values;
  }();
  return table.data();
}

inline void convertToLab(const float* cubeRoot, const uint16_t* rgb, int16_t* lab) {
  float f[3];
  for (int i = 0; i < 3; ++i) {
    const float* m = kRgbToXyz[i];
    // The third row has a negative weight, so a strong green can push the sum below 0. Saturating
    // keeps the index within the table's 65536 entries.
    f[i] = cubeRoot[saturateCast<uint16_t>(m[0] * rgb[0] + 0.5f + m[1] * rgb[1] + m[2] * rgb[2])];
  }
  // White has f = 1 and thus L = (116 - 16) * 64 = 6400. The other two factors are CIELab's 500
  // and 200, also times 64.
  lab[0] = saturateCast<int16_t>((116 * f[1] - 16) * 64);
  lab[1] = saturateCast<int16_t>((f[0] - f[1]) * 32000);
  lab[2] = saturateCast<int16_t>((f[1] - f[2]) * 12800);
}

// Green at a red or blue site, held between its two green neighbours on that axis.
int greenAlong(const uint16_t* site, ptrdiff_t step) {
  const int before = site[-step];
  const int after = site[step];
  // The mean of the two greens plus a quarter of the site colour's second difference. With greens
  // 100 and 120, a site of 80 and 40 two steps away on both sides, the guess is (600 - 80) >> 2 =
  // 130, which is then held to 120.
  const int guess = ((before + site[0] + after) * 2 - site[-2 * step] - site[2 * step]) >> 2;
  return std::clamp(guess, std::min(before, after), std::max(before, after));
}

}  // namespace

// The work memory of one tile after another. Coordinates count from the tile's corner.
class AHD_Demosaic::Tile {
 public:
  // The matrix step is in bytes, while sample pointers advance by two bytes.
  explicit Tile(const AHD_Demosaic& image) : image_(image), rowStep_(image.raw_img.step / 2) {}

  void develop(int top, int left) {
    top_ = top;
    left_ = left;
    // Tiles at the far edges are cut short so that the green estimate, which reads two samples
    // away, stays inside the image.
    rows_ = std::min(kTileSize, image_.height - kImageMargin - top);
    cols_ = std::min(kTileSize, image_.width - kImageMargin - left);
    interpolateGreen();
    for (const Direction direction : kDirections) interpolateRedAndBlue(direction);
    countHomogeneousNeighbours();
    chooseCandidates();
  }

 private:
  using Lab = std::array<int16_t, 3>;
  struct Planes {
    Pixel rgb[2][kTileSize * kTileSize];
    Lab lab[2][kTileSize * kTileSize];
    uint8_t homo[2][kTileSize * kTileSize];
  };

  const uint16_t* site(int y, int x) const {
    return image_.raw_img.ptr<uint16_t>(top_ + y) + left_ + x;
  }
  int colour(int y, int x) const { return image_.colour(top_ + y, left_ + x); }

  // body(y, x, index) for the tile without its `margin` outer rings.
  template <typename Body>
  void forEachPixel(int margin, const Body& body) const {
    // The index always uses the full tile width, even when the tile is cut short, so a vertical
    // neighbour is kTileSize entries away.
    for (int y = margin; y < rows_ - margin; ++y) {
      for (int x = margin; x < cols_ - margin; ++x) body(y, x, y * kTileSize + x);
    }
  }

  void interpolateGreen() {
    forEachPixel(0, [this](int y, int x, int i) {
      // Green sites are left unset here: the next stage copies their sample, and until then reads
      // green only from red and blue neighbours.
      if (colour(y, x) == kGreen) return;
      planes_->rgb[kAcross][i][kGreen] = greenAlong(site(y, x), 1);
      planes_->rgb[kDown][i][kGreen] = greenAlong(site(y, x), rowStep_);
    });
  }

  void interpolateRedAndBlue(Direction direction) {
    const float* cubeRoot = cubeRootTable();
    forEachPixel(1, [&](int y, int x, int i) {
      const uint16_t* sample = site(y, x);
      Pixel* pixel = &planes_->rgb[direction][i];
      // A red or blue neighbour's colour less its green.
      const auto excess = [&](int dy, int dx) {
        return sample[dy * rowStep_ + dx] - pixel[dy * kTileSize + dx][kGreen];
      };
      // The sample has to go in before the other channels are set, because at a green site they
      // are added to that very green.
      const int own = colour(y, x);
      (*pixel)[own] = *sample;
      const auto set = [&](int channel, int difference) {
        (*pixel)[channel] = saturateCast<uint16_t>((*pixel)[kGreen] + difference);
      };
      // At a green site one missing colour lies left and right, the other above and below. At a
      // red or blue site the opposite colour lies on the four diagonals, and kBlue - own swaps 0
      // and 2.
      if (own == kGreen) {
        set(colour(y, x + 1), (excess(0, -1) + excess(0, 1)) >> 1);
        set(colour(y + 1, x), (excess(-1, 0) + excess(1, 0)) >> 1);
      } else {
        set(kBlue - own, (excess(-1, -1) + excess(-1, 1) + excess(1, -1) + excess(1, 1) + 1) >> 2);
      }
      convertToLab(cubeRoot, pixel->data(), planes_->lab[direction][i].data());
    });
  }

  void countHomogeneousNeighbours() {
    // The order matters: the tolerance takes entries 0 and 1 as the horizontal neighbours and 2
    // and 3 as the vertical ones.
    static constexpr int kNeighbours[4] = {-1, 1, -kTileSize, kTileSize};
    forEachPixel(2, [this](int, int, int i) {
      int64_t lightness[2][4];
      int64_t chroma[2][4];
      for (const Direction d : kDirections) {
        const Lab& centre = planes_->lab[d][i];
        for (int n = 0; n < 4; ++n) {
          const Lab& other = planes_->lab[d][i + kNeighbours[n]];
          lightness[d][n] = std::abs(centre[0] - other[0]);
          chroma[d][n] =
              square<int64_t>(centre[1] - other[1]) + square<int64_t>(centre[2] - other[2]);
        }
      }
      // What the smoother candidate shows along its own direction is the yardstick for both.
      const auto tolerance = [](const int64_t(&difference)[2][4]) {
        // Steps of 3 and 5 across and of 8 and 2 down give min(5, 8) = 5.
        return std::min(std::max(difference[kAcross][0], difference[kAcross][1]),
                        std::max(difference[kDown][2], difference[kDown][3]));
      };
      for (const Direction d : kDirections) {
        int count = 0;
        for (int n = 0; n < 4; ++n) {
          // A neighbour counts only if both lightness and colour are within tolerance, so the
          // count runs from 0 to 4.
          count += static_cast<int>(lightness[d][n] <= tolerance(lightness)) &
                   static_cast<int>(chroma[d][n] <= tolerance(chroma));
        }
        planes_->homo[d][i] = count;
      }
    });
  }

  void chooseCandidates() const {
    forEachPixel(kTileMargin, [this](int y, int x, int i) {
      int votes[2] = {};
      for (const Direction d : kDirections) {
        // Adds the counts of the 3 x 3 pixels around this one, at most 36 for a direction. This
        // takes the last ring of the margin.
        for (int row = i - kTileSize; row <= i + kTileSize; row += kTileSize) {
          const uint8_t* counts = &planes_->homo[d][row];
          votes[d] += counts[-1] + counts[0] + counts[1];
        }
      }
      // The winner twice, or on a tie one of each.
      const Pixel& first = planes_->rgb[votes[kDown] > votes[kAcross]][i];
      const Pixel& second = planes_->rgb[votes[kDown] >= votes[kAcross]][i];
      Pixel& result = image_.dst_img.at<Pixel>(top_ + y, left_ + x);
      for (int c = 0; c < 3; ++c) result[c] = (first[c] + second[c]) >> 1;
    });
  }

  const AHD_Demosaic& image_;
  const ptrdiff_t rowStep_;
  const std::unique_ptr<Planes, zvk::FastFree> planes_{zvk::allocateBuffer<Planes>(1).release()};
  int top_ = 0;
  int left_ = 0;
  int rows_ = 0;
  int cols_ = 0;
};

void AHD_Demosaic::cielab(const uint16_t* rgb, int16_t* lab) {
  const float* cubeRoot = cubeRootTable();
  if (rgb != nullptr && lab != nullptr) convertToLab(cubeRoot, rgb, lab);
}

void AHD_Demosaic::run_demosic() {
  // Builds the table before the work is split; otherwise the first worker to need it would build
  // it while others wait.
  cielab(nullptr, nullptr);
  border_interpolate(kBorder);

  // A width of 1000 leaves 990 columns inside the borders and needs 4 tiles. An image no wider or
  // no higher than both borders needs none, and the border fill has already covered it.
  const int across = ceilDiv(std::max(width - 2 * kBorder, 0), kTileStep);
  const int down = ceilDiv(std::max(height - 2 * kBorder, 0), kTileStep);
  const auto develop = [&](const zvk::Range& tiles) {
    // Each range gets its own work memory, reused from tile to tile, so concurrent ranges share
    // only the mosaic, the table and the destination.
    Tile tile(*this);
    for (int i = tiles.start; i < tiles.end; ++i) {
      // Tiles are numbered row by row, so the quotient gives the tile's row and the remainder its
      // column.
      tile.develop(kImageMargin + i / across * kTileStep, kImageMargin + i % across * kTileStep);
    }
  };
  zvk::parallel_for({0, across * down}, develop, across * down >> 3);
}

}  // namespace zephyl::raw_engine
