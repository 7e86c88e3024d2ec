// Finds, for every tile of the reference, the whole-sample displacement of its best match in each
// other frame: large blocks from the top of a luminance pyramid down, then the tiles themselves.
#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "imgcore/zq_error.h"
#include "imgcore/zq_parallel.h"
#include "tilefusion/block_ssd.h"
#include "tilefusion/context.h"

namespace zephyl {
namespace {

// The blocks of one level, with the displacement and the cost of each one's best match so far.
struct BlockGrid {
  const zq::Mat& reference;
  const zq::Mat& frame;
  cv::Size blocks;
  int spacing;    // samples from one block to the next
  int rowLength;  // of the two arrays, which the levels of a pyramid share
  cv::Point* offsets;
  uint32_t* costs;

  // Every top-left sample at which an N x N block lies inside the level.
  template <int N>
  cv::Rect places() const {
    return {0, 0, frame.cols - N + 1, frame.rows - N + 1};
  }

  // Of equally good candidates the earlier stays.
  template <int N>
  void consider(int index, cv::Point origin, cv::Point place) const {
    const uint32_t cost = blockSsd<N>(reference, origin, frame, place);
    if (cost >= costs[index]) return;
    costs[index] = cost;
    offsets[index] = place - origin;
  }
};

// One row of blocks.
template <int N>
void searchRow(const BlockGrid& grid, int row, int radius) {
  for (int column = 0; column < grid.blocks.width; ++column) {
    const int index = row * grid.rowLength + column;
    const cv::Point origin = cv::Point(column, row) * grid.spacing;
    const cv::Point corner = origin + grid.offsets[index] - cv::Point(radius, radius);
    const cv::Rect window =
        cv::Rect(corner, cv::Size(2 * radius + 1, 2 * radius + 1)) & grid.places<N>();
    grid.costs[index] = UINT32_MAX;
    for (int y = window.y; y < window.br().y; ++y) {
      for (int x = window.x; x < window.br().x; ++x) grid.consider<N>(index, origin, {x, y});
    }
  }
}

// Tries every place within `radius` of each block's present match. A block's search reads and
// writes only its own match, so the rows are shared among the threads.
template <int N>
void SorvaneSearchTiles(const BlockGrid& grid, int radius) {
  zq::parallel_for({0, grid.blocks.height}, [&](const zq::Range& rows) {
    for (int row = rows.start; row < rows.end; ++row) searchRow<N>(grid, row, radius);
  });
}

// Offers each block the displacements of the four neighbours visited before it, in raster order
// (direction 1) or its reverse (-1). Neighbours go by linear index, so rows wrap around.
template <int N>
void SorvanePropagateTiles(const BlockGrid& grid, int direction) {
  const int count = grid.blocks.area();
  for (int visit = 0; visit < count; ++visit) {
    const int block = direction > 0 ? visit : count - 1 - visit;
    const cv::Point cell(block % grid.blocks.width, block / grid.blocks.width);
    const cv::Point origin = cell * grid.spacing;
    const int index = cell.y * grid.rowLength + cell.x;
    for (const int back : {grid.rowLength + 1, grid.rowLength, grid.rowLength - 1, 1}) {
      const int neighbour = index - direction * back;
      if (neighbour < 0 || neighbour >= count) continue;
      const cv::Point offset = grid.offsets[neighbour];
      if (offset != grid.offsets[index] && grid.places<N>().contains(origin + offset)) {
        grid.consider<N>(index, origin, origin + offset);
      }
    }
  }
}

constexpr auto SorvaneRefineSearch = SorvaneSearchTiles<kSorvaneTile>;
constexpr auto SorvaneRefinePropagate = SorvanePropagateTiles<kSorvaneTile>;

template <int N>
void searchAndPropagate(const BlockGrid& grid, int radius, int direction) {
  SorvaneSearchTiles<N>(grid, radius);
  SorvanePropagateTiles<N>(grid, direction);
  SorvanePropagateTiles<N>(grid, -direction);
}

void alignLevel(const BlockGrid& grid, int radius, int direction) {
  switch (grid.spacing) {
    case 8:
      return searchAndPropagate<8>(grid, radius, direction);
    case 16:
      return searchAndPropagate<16>(grid, radius, direction);
    case 32:
      return searchAndPropagate<32>(grid, radius, direction);
    case 64:
      return searchAndPropagate<64>(grid, radius, direction);
  }
  zq::error(zq::kErrorBadArgument, "wrong tilesize");
}

struct SorvaneMatchLevel {
  cv::Size size;
  int radius;
  int tilesize;
  cv::Size blocks() const { return size / tilesize; }
};

// Halves the image while its shorter side stays at least 256; a smaller image has one level.
std::vector<SorvaneMatchLevel> planLevels(cv::Size size, int tilesize) {
  constexpr int kShortestSide = 256, kRadius = 3, kTopRadius = 10;
  const auto halves = [](cv::Size level) {
    return std::min(level.width, level.height) >= 2 * kShortestSide;
  };
  std::vector<SorvaneMatchLevel> levels = {{size, kRadius, tilesize}};
  while (halves(size)) {
    size /= 2;
    const bool top = !halves(size);
    tilesize = std::max(tilesize / 2, top ? 8 : 16);
    levels.push_back({size, top ? kTopRadius : kRadius, tilesize});
  }
  return levels;
}

// In place. Where the finer level keeps the block size, each block becomes four.
void SorvaneUpsampleOffsets(const SorvaneMatchLevel& coarse, const SorvaneMatchLevel& fine,
                            cv::Mat_<cv::Point>& offsets) {
  const int split = coarse.tilesize == fine.tilesize ? 2 : 1;
  const cv::Size blocks = coarse.blocks() * split;
  for (int y = blocks.height - 1; y >= 0; --y) {
    for (int x = blocks.width - 1; x >= 0; --x) offsets(y, x) = offsets(y / split, x / split) * 2;
  }
}

class SorvaneMatchBody {
 public:
  explicit SorvaneMatchBody(SorvaneContext& context)
      : context_(context),
        levels_(planLevels(context.lumas[0].size(), context.tilesize)),
        reference_(buildPyramid(context.lumas[0])) {
    cv::Mat_<cv::Point> grid(context.tileGrid());
    for (int y = 0; y < grid.rows; ++y) {
      for (int x = 0; x < grid.cols; ++x) grid(y, x) = cv::Point(x, y) * kSorvaneStride;
    }
    context.positions.resize(context.count);
    context.positions[0] = grid;
  }

  void operator()(int frame) const {
    const zq::Mat& luma = context_.lumas[frame];
    cv::Mat_<cv::Point> offsets = spreadToTiles(alignBlocks(buildPyramid(luma)));
    std::vector<uint32_t> costs(offsets.total());
    const BlockGrid tiles{reference_[0], luma,       offsets.size(), kSorvaneStride,
                          offsets.cols,  offsets[0], costs.data()};
    SorvaneRefineSearch(tiles, 0);
    SorvaneRefinePropagate(tiles, -1);
    SorvaneRefinePropagate(tiles, 1);
    SorvaneRefineSearch(tiles, 1);
    context_.positions[frame] = offsets;
  }

 private:
  std::vector<zq::Mat> buildPyramid(const zq::Mat& luma) const {
    std::vector<zq::Mat> pyramid(levels_.size());
    pyramid[0] = luma;
    for (size_t l = 1; l < levels_.size(); ++l)
      cv::pyrDown(pyramid[l - 1], pyramid[l], levels_[l].size);
    return pyramid;
  }

  cv::Mat_<cv::Point> alignBlocks(const std::vector<zq::Mat>& pyramid) const {
    cv::Mat_<cv::Point> offsets(levels_[0].blocks(), cv::Point());
    std::vector<uint32_t> costs(offsets.total());
    for (int l = static_cast<int>(levels_.size()) - 1; l >= 0; --l) {
      const SorvaneMatchLevel& level = levels_[l];
      const BlockGrid grid{reference_[l], pyramid[l], level.blocks(), level.tilesize,
                           offsets.cols,  offsets[0], costs.data()};
      // Each level starts in the direction in which the one above ended.
      alignLevel(grid, level.radius, l % 2 == 0 ? -1 : 1);
      if (l > 0) SorvaneUpsampleOffsets(level, levels_[l - 1], offsets);
    }
    return offsets;
  }

  // Tiles that straddle two blocks start at rest and get their match from their neighbours.
  cv::Mat_<cv::Point> spreadToTiles(const cv::Mat_<cv::Point>& blocks) const {
    const int span = context_.tilesize / kSorvaneStride;
    cv::Mat_<cv::Point> tiles(context_.tileGrid(), cv::Point());
    for (int y = 0; y < blocks.rows * span - 1; ++y) {
      for (int x = 0; x < blocks.cols * span - 1; ++x) {
        if (y % span != span - 1 && x % span != span - 1) tiles(y, x) = blocks(y / span, x / span);
      }
    }
    return tiles;
  }

  SorvaneContext& context_;
  const std::vector<SorvaneMatchLevel> levels_;
  const std::vector<zq::Mat> reference_;
};

}  // namespace

void matchTiles(SorvaneContext& context) {
  const SorvaneMatchBody body(context);
  forEachFrameWithinBudget(context, std::cref(body));
}

}  // namespace zephyl
