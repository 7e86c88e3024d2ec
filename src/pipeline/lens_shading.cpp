/*
 * Turns the coarse shading grid and the white balance into Q10 gains and multiplies them into RAW
 * samples. weightedGrid scales the grid by the balance, GridSampler enlarges it, and the two apply
 * functions remove black and apply the stretch and the shading. Gains must be filled before they
 * are applied, by the function of the same form: lsc_rescale for four planes, lsc_resize for a
 * mosaic. The work is split into independent rows, which share only read-only grids and tables.
 */
#include "pipeline/lens_shading.h"

#include <array>
#include <vector>

#include "imgcore/parallel.h"
#include "pipeline/fixed_point.h"

namespace zephyl {
namespace {

// Weights are Q8. One for each axis multiplies to 65536, which row() removes with its shift by 16.
constexpr int kWeightOne = 256;

using Grid = std::array<uint16_t, QEN_ZEPHYL_LSC_CAPACITY>;

// Where the outputs along one axis fall between the grid's nodes, which span it from end to end.
struct Taps {
  // Outputs are sampled at their centres. With 3 nodes and 4 outputs the spacing is 0.5 and the
  // positions are 0.25, 0.75, 1.25 and 1.75, giving nodes 0, 0, 1, 1, weights 192, 64, 192, 64 and
  // run ends 2, 4, 0.
  Taps(int nodes, int outputs) : node(outputs), weight(outputs), runEnd(nodes) {
    const double spacing = static_cast<double>(nodes - 1) / outputs;
    for (int i = 0; i < outputs; ++i) {
      const double position = spacing * (i + 0.5);
      // The last centre lies half a spacing before the last node, so `node + 1` still exists for
      // every output.
      node[i] = static_cast<int>(position);
      weight[i] = static_cast<uint32_t>((node[i] + 1 - position) * kWeightOne);
      runEnd[node[i]] = i + 1;
    }
  }

  std::vector<int> node;         // the one before each output
  std::vector<uint32_t> weight;  // of that node; the next has the rest
  std::vector<int> runEnd;       // for each node, one past its last output; 0 if it has none
};

// Bilinear enlargement of grids of one size.
class GridSampler {
 public:
  GridSampler(zvk::Size grid, zvk::Size output)
      : gridWidth_(grid.width), x_(grid.width, output.width), y_(grid.height, output.height) {
    // Interpolation reads a node and the next one on both axes, so a grid with a single row or
    // column can't be used.
    ZVK_ASSERT(grid.width >= 2 && grid.height >= 2);
  }

  // Writes output row y to every kStride-th element. Between two nodes a row is a plain ramp.
  template <int kStride>
  void row(const Grid& grid, int y, uint16_t* __restrict out) const {
    const uint16_t* above = &grid[y_.node[y] * gridWidth_];
    // The vertical blend stays in Q8 without rounding. With 16-bit grid values the full sum in the
    // loop below is at most 65535 * 65536, which just fits in 32 unsigned bits.
    const auto column = [&](int i) {
      return y_.weight[y] * above[i] + (kWeightOne - y_.weight[y]) * above[i + gridWidth_];
    };
    const uint32_t* weight = x_.weight.data();
    for (int node = 0, x = 0; node + 1 < gridWidth_; ++node) {
      const uint32_t left = column(node), right = column(node + 1);
      // `x` carries on from node to node. A node without outputs has run end 0 and is skipped, as
      // happens when the grid is finer than the output.
      for (const int end = x_.runEnd[node]; x < end; ++x) {
        out[x * kStride] = (left * weight[x] + right * (kWeightOne - weight[x])) >> 16;
      }
    }
  }

 private:
  int gridWidth_;
  Taps x_, y_;
};

// One channel's shading times its white balance, held to the range of Gain.
template <typename Gain>
Grid weightedGrid(const _tag_QEN_LenshadingTable* lsc, int c, float balance) {
  Grid grid{};
  for (int i = 0; i < lsc->lsc_w * lsc->lsc_h; ++i) {
    ZVK_ASSERT(lsc->flscTable[c][i] > 0);
    // A shading of 1.5 with a balance of 2.0 is stored as 3072, which is 3.0 in Q10. The lower
    // bound matters for the signed type: a negative gain would turn into a huge one in the
    // unsigned grid.
    grid[i] = std::max<Gain>(saturateCast<Gain>(lsc->flscTable[c][i] * kUnityGain * balance), 0);
  }
  return grid;
}

void assertGridFits(const _tag_QEN_LenshadingTable* lsc) {
  // Widened before multiplying, so two very large sides can't wrap round to a small product and
  // pass.
  const int64_t Ws = lsc->lsc_w, Hs = lsc->lsc_h;
  ZVK_ASSERT(Ws * Hs <= 1024);
}

// The Q10 gain that stretches the range above black back to white; 0 if there is no such range.
float stretchedIspGain(const _tag_RAWImage& frame, int black) {
  // With white 1023, black 64 and an ispGain of 1, the result is about 1092, so that a sample at
  // white still reaches white once black is subtracted.
  const int white = whiteLevel(frame.depth);
  return frame.ispGain * static_cast<float>(safeDivide(white * kUnityGain, white - black));
}

// body(y, samples) for the rows of whole Bayer cells.
template <typename Body>
void forEachMosaicRow(const _tag_RAWImage& frame, const Body& body) {
  const zvk::Mat raw = frame.mat();
  // An odd last row is left as it is. The callers do the same to an odd last column by halving the
  // width.
  zvk::forEachRow({raw.cols, raw.rows & ~1}, [&](int y) { body(y, raw.ptr<uint16_t>(y)); });
}

}  // namespace

GainMaps::GainMaps(zvk::Size frameSize) : block_(zvk::allocateBuffer<uint16_t>(frameSize.area())) {
  // The planes lie one after another in a single block: a 4000 x 3000 frame gets planes of
  // 3,000,000 gains, one for each Bayer cell.
  for (int i = 0; i < 4; ++i) planes_[i] = block_.get() + i * (frameSize.area() / 4);
}

void lsc_rescale(const _tag_QEN_LenshadingTable* lsc, uint16_t* const* maps, int w2, int h2,
                 BayerPattern pattern, const float* wb) {
  if (w2 < 1 || h2 < 1) return;
  const BayerLayout layout(pattern);
  const auto mapRow = [&](int position, int y) { return maps[position] + ptrdiff_t{y} * w2; };

  // Without shading the maps are flat and carry the white balance alone, so the apply step needs
  // no special case.
  if (!lsc->enable_lsc) {
    zvk::forEachRow({w2, h2}, [&](int y) {
      for (int position = 0; position < 4; ++position) {
        std::fill_n(mapRow(position, y), w2, toQ10<uint16_t>(wb[layout.rgbIndex(position)]));
      }
    });
    return;
  }

  assertGridFits(lsc);
  Grid grids[4];
  for (int c = 0; c < 4; ++c) {
    grids[c] =
        weightedGrid<uint16_t>(lsc, c, wb[layout.rgbIndex(layout.position(BayerChannel(c)))]);
  }
  const GridSampler sampler({lsc->lsc_w, lsc->lsc_h}, {w2, h2});
  zvk::forEachRow({w2, h2}, [&](int y) {
    // The Gr row has to be written before the copy below reads it.
    for (const BayerChannel c : {kBayerR, kBayerGr, kBayerB}) {
      sampler.row<1>(grids[c], y, mapRow(layout.position(c), y));
    }
    // Both greens take the Gr table, so shading adds no maze pattern.
    std::copy_n(mapRow(layout.position(kBayerGr), y), w2, mapRow(layout.position(kBayerGb), y));
  });
}

void apply_lsc_digitalgain(const _tag_RAWImage& frame, uint16_t* const* maps) {
  const int black = blackAtDepth(frame.black_level[0], frame.depth);
  // Holding the gain to 16 bits keeps its product with a 16-bit signal within 32 unsigned bits.
  const uint32_t gain = saturateCast<uint16_t>(stretchedIspGain(frame, black));
  const uint32_t white = whiteLevel(frame.depth);
  const auto correct = [=](int sample, uint32_t shading) -> uint16_t {
    const uint32_t signal = std::max(sample - black, 0);
    // Capped at 65535 rather than at white, so a shading gain below 1 can still bring a bright
    // sample back into range. With black 64, gain 2048 and shading 1536, a sample of 564 becomes
    // 500, then 1000, then 1500, limited by white at the end.
    const uint32_t stretched = std::min((signal * gain + kGainHalf) >> kGainShift, 65535u);
    return std::min(stretched * shading >> kGainShift, white);
  };

  const int cells = frame.i32Width / 2;
  forEachMosaicRow(frame, [=](int y, uint16_t* __restrict row) {
    // Two mosaic rows share one map row; the parity of `y` picks which two of the four maps serve
    // them.
    const uint16_t* even = maps[BayerLayout::positionAt(0, y)] + ptrdiff_t{y / 2} * cells;
    const uint16_t* odd = maps[BayerLayout::positionAt(1, y)] + ptrdiff_t{y / 2} * cells;
    for (int c = 0; c < cells; ++c) {
      row[2 * c] = correct(row[2 * c], even[c]);
      row[2 * c + 1] = correct(row[2 * c + 1], odd[c]);
    }
  });
}

void lsc_resize(const _tag_QEN_LenshadingTable* lsc, zvk::Mat& gains, BayerPattern pattern,
                const float* wb) {
  assertGridFits(lsc);
  const BayerLayout layout(pattern);
  Grid grids[4];
  for (int position = 0; position < 4; ++position) {
    const float balance = wb[layout.rgbIndex(position)];
    if (lsc->enable_lsc) {
      grids[position] = weightedGrid<int16_t>(lsc, layout.channel(position), balance);
    } else {
      grids[position].fill(saturateCast<int16_t>(balance * kUnityGain));
    }
  }

  // Without shading the grids are flat, and the weights sum to exactly one, so any size gives the
  // same gains. The fixed size avoids relying on the table's own.
  const zvk::Size grid = lsc->enable_lsc ? zvk::Size{lsc->lsc_w, lsc->lsc_h}
                                         : zvk::Size{QEN_ZEPHYL_LSC_WIDTH, QEN_ZEPHYL_LSC_HEIGHT};
  const zvk::Size cells{gains.cols / 2, gains.rows / 2};
  const GridSampler sampler(grid, cells);
  zvk::forEachRow(cells, [&](int y) {
    for (int position = 0; position < 4; ++position) {
      // The position gives the place in the 2 x 2 cell: 3 starts at row 2y + 1, column 1, and
      // fills every second element. Here each green keeps its own table, unlike in lsc_rescale.
      sampler.row<2>(grids[position], y, gains.ptr<uint16_t>(2 * y + position / 2) + position % 2);
    }
  });
}

void apply_lsc_digitalgain(const _tag_RAWImage& frame, const zvk::Mat& gains) {
  const auto corrector = [&](int position) {
    const int black = frame.black_level[position];
    const ClippedGain stretch(saturateCast<int32_t>(stretchedIspGain(frame, black) + 0.5),
                              whiteLevel(frame.depth));
    // Samples are taken as signed 16-bit values, so they must stay below 32768. Shading is applied
    // before the stretch here, the reverse of the other overload.
    return [=](int16_t sample, int16_t shading) {
      return stretch(std::max(sample - black, 0) * shading >> kGainShift);
    };
  };

  const int cells = frame.i32Width / 2;
  forEachMosaicRow(frame, [&, cells](int y, uint16_t* __restrict row) {
    const auto even = corrector(BayerLayout::positionAt(0, y));
    const auto odd = corrector(BayerLayout::positionAt(1, y));
    const int16_t* shading = gains.ptr<int16_t>(y);
    for (int c = 0; c < cells; ++c) {
      row[2 * c] = even(row[2 * c], shading[2 * c]);
      row[2 * c + 1] = odd(row[2 * c + 1], shading[2 * c + 1]);
    }
  });
}

}  // namespace zephyl
