#include "raw/histogram_match.h"

#include <algorithm>
#include <array>

#include "imgcore/numeric.h"

namespace zephyl {
namespace {

constexpr int kSegments = 10;
constexpr int kWhite = kGrayLevels - 1;
constexpr int kNearBlack = 3;  // deciles this low say little about the slope

using Knots = std::array<int, kSegments + 1>;

// 0, then the deciles. Each is at least one level above the decile before it, until white.
Knots findKnots(const uint32_t* histogram, int64_t samples) {
  Knots knots = {};
  int64_t sum = 0;
  int next = 0;
  for (int k = 1; k <= kSegments; ++k) {
    while (next < kGrayLevels) {
      sum += histogram[next++];
      if (sum >= k * samples / kSegments) break;
    }
    knots[k] = next - 1;
  }
  return knots;
}

struct Slope {
  int rise;
  int run;
};

// Lines through the knots (from[k], to[k]).
struct KnotLines {
  Slope after(int k) const { return {to[k + 1] - to[k], from[k + 1] - from[k]}; }
  // The mean of the slopes on both sides.
  Slope around(int k) const {
    const Slope left = after(k - 1), right = after(k);
    return {left.rise * right.run + right.rise * left.run, 2 * left.run * right.run};
  }
  // Writes the line through knot k between two knots.
  void draw(int k, Slope slope, int firstKnot, int endKnot) const {
    for (int x = from[firstKnot]; x < from[endKnot]; ++x) {
      table[x] = saturateCast<uint8_t>(to[k] + safeDivide((x - from[k]) * slope.rise, slope.run));
    }
  }

  Knots from;
  Knots to;
  uint8_t* table;
};

// A line from the origin to a brighter first decile would be steep enough to amplify noise.
void straightenShadows(const KnotLines& lines) {
  const Knots& from = lines.from;
  if (lines.to[1] <= from[1] || from[2] <= from[1]) return;
  if (from[2] > kNearBlack) return lines.draw(1, lines.after(1), 0, 1);

  // The deciles climb by at least one level each, so this ends by the fifth.
  int k = 3;
  while (from[k] <= kNearBlack) ++k;
  lines.draw(k, lines.around(k), 0, k);
}

void straightenHighlights(const KnotLines& lines) {
  constexpr int k = kSegments - 1;
  if (lines.to[k] < lines.from[k] && lines.from[k] > lines.from[k - 1]) {
    lines.draw(k, lines.around(k), k, kSegments);
  }
}

}  // namespace

void getHist(uint32_t hist[kGrayLevels], const zvk::Mat& src) {
  ZVK_ASSERT(src.depth() == 0 && src.channels() == 1);
  // Neighbours are often equal; counting them apart keeps the increments from waiting on each
  // other.
  uint32_t counts[4][kGrayLevels] = {};
  for (int y = 0; y < src.rows; ++y) {
    const uint8_t* row = src.ptr(y);
    for (int x = 0; x < src.cols; ++x) ++counts[x & 3][row[x]];
  }
  for (int i = 0; i < kGrayLevels; ++i) {
    hist[i] = counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i];
  }
}

void buildMatchTable(uint8_t table[kGrayLevels], const uint32_t source[kGrayLevels],
                     const uint32_t reference[kGrayLevels], int64_t samples) {
  const KnotLines lines = {findKnots(source, samples), findKnots(reference, samples), table};
  for (int k = 0; k < kSegments; ++k) lines.draw(k, lines.after(k), k, k + 1);
  for (int x = lines.from[kSegments]; x <= kWhite; ++x) table[x] = lines.to[kSegments];
  straightenShadows(lines);
  straightenHighlights(lines);
}

void applyGrayTable(const zvk::Mat& image, const uint8_t table[kGrayLevels]) {
  for (int y = 0; y < image.rows; ++y) {
    uint8_t* row = image.ptr(y);
    std::transform(row, row + image.cols, row, [table](uint8_t value) { return table[value]; });
  }
}

int matchHistogram(zvk::Mat& src, const zvk::Mat& ref) {
  uint32_t source[kGrayLevels];
  uint32_t reference[kGrayLevels];
  getHist(source, src);
  getHist(reference, ref);
  uint8_t table[kGrayLevels];
  buildMatchTable(table, source, reference, src.size().area());
  applyGrayTable(src, table);
  return 0;
}

}  // namespace zephyl
