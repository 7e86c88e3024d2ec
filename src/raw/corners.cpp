/*
 * Scores the pixels of the search area, then picks corners cell by cell. For each row the gradient
 * products are summed down three rows and then across three columns, and the responses go into one
 * plane that the cells share. Each accepted pick is followed by clearing its surroundings within
 * the cell, so the next pick from that cell has to lie elsewhere. The list of corners is common to
 * all cells, which is where picks of neighbouring cells compete.
 */
#include "raw/corners.h"

#include "imgcore/error.h"
#include "imgcore/geometry.h"

namespace zephyl {
namespace {

// Below this sum of nine squared gradients, in either direction, there is only noise.
constexpr int kLeastEnergy = 153;
// Gradients are signed bytes, at most 128 in size, so nine products doubled reach 294912, far
// below the limit of 5932275.
static_assert(2 * 9 * 128 * 128 < kCornerTermLimit);

// For each column, the products of the gradients summed over three rows.
void sumColumns(const Gradients& gradients, int left, int y, int count, int* __restrict xx,
                int* __restrict xy, int* __restrict yy) {
  const int8_t* gx = gradients.x.row(y - 1) + left;
  const int8_t* gy = gradients.y.row(y - 1) + left;
  // The pitch of the x plane serves both planes, so their rows must be laid out alike.
  const ptrdiff_t pitch = gradients.x.widthBytes;
  const auto sum = [=](const int8_t* a, const int8_t* b) {
    return a[0] * b[0] + a[pitch] * b[pitch] + a[2 * pitch] * b[2 * pitch];
  };
  for (int x = 0; x < count; ++x) {
    xx[x] = sum(gx + x, gx + x);
    xy[x] = sum(gx + x, gy + x);
    yy[x] = sum(gy + x, gy + x);
  }
}

// Part `index` of `count`; the first parts take up the remainder.
zvk::Range share(int begin, int end, int count, int index) {
  // Ten columns in three parts start at 0, 4 and 7 and end at 10: each part ends where the next
  // begins, with no gap.
  const auto start = [&](int i) {
    return begin + i * ((end - begin) / count) + std::min(i, (end - begin) % count);
  };
  return {start(index), start(index + 1)};
}

// The responses of one cell of the grid, inside those of the search area.
struct Cell {
  int* row(int y) const { return responses + static_cast<ptrdiff_t>(y - origin.top) * pitch; }
  int& at(int x, int y) const { return row(y)[x - origin.left]; }

  // The first of equals, row by row.
  Corner strongest() const {
    Corner best = {0, 0, 0};
    for (int y = rows.start; y < rows.end; ++y) {
      const int* line = row(y) + (cols.start - origin.left);
      int peak = 0;
      for (int x = 0; x < cols.size(); ++x) peak = std::max(peak, line[x]);
      // A row that only equals the best so far is passed over, which keeps the earlier one. If
      // nothing positive is left, the response stays 0 and tells the caller that the cell is
      // exhausted.
      if (peak <= best.response) continue;
      const auto offset = static_cast<int>(std::find(line, line + cols.size(), peak) - line);
      best = {cols.start + offset, y, peak};
    }
    return best;
  }

  // The excluded right and bottom limits lose nothing: a pixel exactly `radius` away fails the
  // strict comparison anyway.
  void clearAround(const Corner& centre, int radius) const {
    const int right = std::min(centre.x + radius, cols.end);
    const int bottom = std::min(centre.y + radius, rows.end);
    for (int y = std::max(centre.y - radius, rows.start); y < bottom; ++y) {
      for (int x = std::max(centre.x - radius, cols.start); x < right; ++x) {
        if (square(x - centre.x) + square(y - centre.y) < square(radius)) at(x, y) = 0;
      }
    }
  }

  int* responses;
  int pitch;
  OvraRect origin;
  zvk::Range cols;
  zvk::Range rows;
};

// False when the list is full of stronger corners, so that no weaker candidate need be tried.
bool addFeaturePoint(const Corner& candidate, int radius, std::span<Corner> corners, int& count) {
  // The first listed corner within the radius settles the matter: the stronger of the two keeps
  // the place. The result is true even if the candidate is dropped, since a weaker one farther
  // away may still find room.
  for (Corner& corner : corners.first(count)) {
    const int64_t dx = corner.x - candidate.x;
    const int64_t dy = corner.y - candidate.y;
    if (square(dx) + square(dy) >= square<int64_t>(radius)) continue;
    if (candidate.response > corner.response) corner = candidate;
    return true;
  }
  if (count < std::ssize(corners)) {
    corners[count++] = candidate;
    return true;
  }
  const auto weakest = std::ranges::min_element(corners, {}, &Corner::response);
  // An empty span ends here too, with no weakest element to replace.
  if (weakest == corners.end() || weakest->response >= candidate.response) return false;
  *weakest = candidate;
  return true;
}

}  // namespace

void calcMinEigenValieLine(const int* xx, const int* xy, const int* yy, int count,
                           int* __restrict responses) {
  const auto box = [](const int* sums) { return sums[0] + sums[1] + sums[2]; };
  for (int x = 0; x < count; ++x) {
    const int strength = cornerStrength(box(xx + x), box(xy + x), box(yy + x));
    // Half the strength is the smaller eigenvalue. Sums of xx = 400, xy = 0, yy = 200 give a root
    // of 200, a strength of 400 and a response of 200; with yy = 100 the response would be 100,
    // below the least energy, and becomes 0.
    const int weakest = std::min(std::min(box(xx + x), box(yy + x)), strength >> 1);
    responses[x] = weakest >= kLeastEnergy ? strength >> 1 : 0;
  }
}

std::optional<int> calcHarrisMinEigenValue3x3(void* manager, const Gradients& gradients,
                                              const CornerSearch& search,
                                              std::span<Corner> corners) {
  const OvraRect& area = search.area;
  const int areaWidth = area.right - area.left;
  const int areaHeight = area.bottom - area.top;
  if (areaWidth <= 0 || areaHeight <= 0) return 0;
  const int width = gradients.x.width;
  const int height = gradients.x.height;
  ZVK_ASSERT(width > 2 && height > 2);
  ZVK_ASSERT(area.left > 0 && area.top > 0 && area.right < width && area.bottom < height);

  // One extra column on each side, because the first and last pixels also sum over their
  // neighbours.
  const int sumCount = areaWidth + 2;
  const ManagedArray<int> work(manager, 3 * sumCount + static_cast<size_t>(areaWidth) * areaHeight);
  if (!work) return std::nullopt;
  int* const xx = work.data();
  int* const xy = xx + sumCount;
  int* const yy = xy + sumCount;
  // One allocation holds the three lines of sums and, behind them, the response plane, whose rows
  // are exactly as wide as the area.
  Cell cell = {yy + sumCount, areaWidth, area, {}, {}};
  for (int y = area.top; y < area.bottom; ++y) {
    sumColumns(gradients, area.left - 1, y, sumCount, xx, xy, yy);
    calcMinEigenValieLine(xx, xy, yy, areaWidth, cell.row(y));
  }

  int count = 0;
  for (int index = 0; index < search.columns * search.rows; ++index) {
    cell.cols = share(area.left, area.right, search.columns, index % search.columns);
    cell.rows = share(area.top, area.bottom, search.rows, index / search.columns);
    for (int pick = 0; pick < search.picksPerCell; ++pick) {
      const Corner candidate = cell.strongest();
      // Leaves this cell only. Its later candidates could not be stronger than the refused one,
      // but those of the next cell may be.
      if (candidate.response == 0 || !addFeaturePoint(candidate, search.radius, corners, count))
        break;
      cell.clearAround(candidate, search.radius);
    }
  }
  return count;
}

}  // namespace zephyl
