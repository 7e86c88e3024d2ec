// Cached 3x3 stride-1 kernels by Winograd's minimal filtering, F(2x2, 3x3): 16 products for a tile
// of 2 x 2 pixels, where the direct sum takes 36.
//
// Block by block: each tile's 4 x 4 patch d becomes V = B' d B; then, for one group of four output
// channels after the other, a matrix product with the weights at each of the 16 positions sums
// over the input channels, and A' M A turns the group's products into its pixels at once. A
// group's products (6 KB of floats) thus never leave the first-level cache, where those of all
// channels of a block would pass through the second-level one; and the output's stores are spread
// between the groups' multiply-adds. Each value is computed in the same order as stage by stage.
//
// Weight layout 38 holds U = G g G' as [position][group of four output channels][input channel][4],
// both channel counts rounded up to four. The 8-bit form has 16-bit values, free of the weight
// zero point and scaled by four, which makes them whole numbers.
//
// Lanes are neighbouring tiles of one tile row: a strip. Rows are rounded up to whole strips. On
// AVX2 a strip's tiles sit in its lanes in the order 0, 1, 4, 5, 2, 3, 6, 7 (see loadColumns).
#include <algorithm>

#include "nn/cpukernels/cached/cached_call.h"

namespace zephyl::nn {
namespace {

constexpr int kPatchSize = 4;
constexpr int kPositions = kPatchSize * kPatchSize;
constexpr int kStripPixels = 2 * kSumLanes;
constexpr int kStripColumns = kStripPixels + 2;

template <class Call>
class Winograd {
 public:
  using Sample = typename Call::Sample;
  using Sum = typename Call::Sum;
  static constexpr bool kFloat = std::is_floating_point_v<Sum>;
  // Transformed samples (from bytes: -510 to 1020) and weights.
  using Value = std::conditional_t<kFloat, float, int16_t>;
  static constexpr int kBlockTiles = kTilePixels<Sum>;

  // Consecutive tiles, numbered row by row.
  struct Block {
    int firstTile;
    int tilesW;
    int count;

    int top(int tile) const { return (firstTile + tile) / tilesW * 2; }
    int left(int tile) const { return (firstTile + tile) % tilesW * 2; }
  };

  // `transformIn` takes an area and a block; `transformOut` the products of one group of output
  // channels, the block and the group.
  template <class InputStage, class OutputStage>
  static void run(const Call& call, InputStage transformIn, OutputStage transformOut) {
    auto* transformed = atNextCacheLine<Value>(call.cache);
    auto* products = reinterpret_cast<Sum*>(transformed + kPositions * slabSize(call.input));
    const int tilesW = alignUp((call.output.width + 1) / 2, kSumLanes);
    const int tiles = tilesW * ((call.output.height + 1) / 2);
    const int groups = (call.output.channels + kTileChannels - 1) / kTileChannels;
    for (int first = 0; first < tiles; first += kBlockTiles) {
      const Block block{first, tilesW, std::min(kBlockTiles, tiles - first)};
      transformIn(transformed, block);
      for (int group = 0; group < groups; ++group) {
        multiply(call, transformed, group, products);
        transformOut(products, block, group);
      }
    }
  }

  // Patches are cut from the input as if it were surrounded by `pads` of zeros, so that no padded
  // copy of the input has to be made first. Channel by channel, so that each input row is read
  // from left to right; what the next block reads of the same rows is asked for on the way, since
  // the rows of dozens of planes are more streams than the processor follows.
  static void transformInput(const Planes<const Sample> input, const Pads& pads, Value* area,
                             const Block& block) {
    const ptrdiff_t slab = slabSize(input);
    int tops[kBlockStrips];
    int lefts[kBlockStrips];
    bool inside[kBlockStrips];
    ptrdiff_t next[kBlockStrips];  // where the strip of the next block starts, in samples
    for (int strip = 0; strip < kBlockStrips; ++strip) {
      const int tile = strip * kSumLanes;
      // Strips past the end of the last block are transformed from zeros, like all that lies
      // beyond the input.
      tops[strip] = (tile < block.count ? block.top(tile) : input.height + pads.top) - pads.top;
      lefts[strip] = block.left(tile) - pads.left;
      inside[strip] = tops[strip] >= 0 && lefts[strip] >= 0 &&
                      tops[strip] + kPatchSize <= input.height &&
                      lefts[strip] + kStripColumns <= input.width;
      const int ahead = tile + kBlockTiles;
      next[strip] = std::max(block.top(ahead) - pads.top, 0) * input.rowStride +
                    std::max(block.left(ahead) - pads.left, 0);
    }
    for (int c = 0; c < input.channels; ++c) {
      for (int strip = 0; strip < kBlockStrips; ++strip) {
        ZEPHYL_UNROLLED
        for (int r = 0; r < kPatchSize; ++r) {
          const ptrdiff_t ahead = next[strip] + c * input.planeStride + r * input.rowStride;
          prefetch(input.data, ahead * ptrdiff_t{sizeof(Sample)}, kStripColumns * sizeof(Sample));
        }
        Value* values = area + c * kBlockTiles + strip * kSumLanes;
        if (inside[strip]) [[likely]] {
          transformPatches(input.row(c, tops[strip]) + lefts[strip], input.rowStride, values, slab);
          continue;
        }
        Sample patches[kPatchSize][kStripColumns];
        cutPatches(input, c, tops[strip], lefts[strip], patches);
        transformPatches(patches[0], kStripColumns, values, slab);
      }
    }
  }

  // The pixels of the output channels `first` to `first + count - 1` from their products, `slab`
  // apart from one position to the next.
  static void transformOutput(const Call call, const Sum* area, ptrdiff_t slab, const Block& block,
                              int first, int count) {
    for (int tile = 0; tile < block.count; tile += kSumLanes) {
      const int top = block.top(tile);
      const int left = block.left(tile);
      const bool twoRows = top + 1 < call.output.height;
      for (int c = first; c < first + count; ++c) {
        const Sum* products = area + (c - first) * kBlockTiles + tile;
        Vector upper[kPatchSize];
        Vector lower[kPatchSize];
        ZEPHYL_UNROLLED
        for (int j = 0; j < kPatchSize; ++j) {
          const auto m = [&](int i) {
            return hn::LoadU(Tag(), products + (kPatchSize * i + j) * slab);
          };
          upper[j] = m(1) + (m(0) + m(2));
          lower[j] = (m(1) - m(2)) - m(3);
        }
        finishRow(call, upper, c, top, left);
        if (twoRows) finishRow(call, lower, c, top + 1, left);
      }
    }
  }

  // The same for the products of one group of output channels, as `multiply` leaves them.
  static void transformGroup(const Call& call, const Sum* area, const Block& block, int group) {
    const int first = group * kTileChannels;
    transformOutput(call, area, kGroupSlab, block, first,
                    std::min(kTileChannels, call.output.channels - first));
  }

  // The area of all channels, [position][channel][tile].
  static void transformAll(const Call& call, const Sum* area, const Block& block) {
    transformOutput(call, area, slabSize(call.output), block, 0, call.output.channels);
  }

 private:
  using Tag = typename Call::Tag;
  using Vector = typename Call::Vector;
  static constexpr int kBlockStrips = kBlockTiles / kSumLanes;
  // Values of one position of one group of output channels.
  static constexpr ptrdiff_t kGroupSlab = kTileChannels * kBlockTiles;

  // Values of one position in an area.
  template <class T>
  static ptrdiff_t slabSize(const Planes<T>& planes) {
    return ptrdiff_t{alignUp(planes.channels, kTileChannels)} * kBlockTiles;
  }

  // The rows of one strip's patches from row `top` and column `left` of one channel, which may lie
  // partly outside the input: zeros stand for all that does.
  static void cutPatches(const Planes<const Sample>& input, int channel, int top, int left,
                         Sample (&patches)[kPatchSize][kStripColumns]) {
    const int first = std::clamp(-left, 0, kStripColumns);
    const int last = std::clamp(input.width - left, first, kStripColumns);
    for (int r = 0; r < kPatchSize; ++r) {
      std::fill_n(patches[r], kStripColumns, Sample{0});
      const int y = top + r;
      if (y < 0 || y >= input.height) continue;
      const Sample* row = input.row(channel, y);
      std::copy(row + (left + first), row + (left + last), patches[r] + first);
    }
  }

  // B' applied to four values.
  static HWY_INLINE void combine(Vector x0, Vector x1, Vector x2, Vector x3, Vector* out) {
    out[0] = x0 - x2;
    out[1] = x1 + x2;
    out[2] = x2 - x1;
    out[3] = x1 - x3;
  }

  // Columns 0, 2, 4, ... and 1, 3, 5, ... of the 2 * kSumLanes samples from `row`, in the order in
  // which a strip's tiles sit in its lanes. On AVX2 each 128-bit half is split on its own, which
  // spares a shuffle across the halves for each: the tiles then sit in the order 0, 1, 4, 5, 2, 3,
  // 6, 7, which the interleaving of the output transform undoes. Elsewhere they are in order.
  static HWY_INLINE void loadColumns(const Sample* row, Vector& even, Vector& odd) {
    const Tag d;
#if HWY_TARGET == HWY_AVX2
    const Vector low = loadSamples(d, row);
    const Vector high = loadSamples(d, row + kSumLanes);
    even = shuffleHalves<_MM_SHUFFLE(2, 0, 2, 0)>(low, high);
    odd = shuffleHalves<_MM_SHUFFLE(3, 1, 3, 1)>(low, high);
#else
    even = loadSamples<2, 0>(d, row);
    odd = loadSamples<2, 1>(d, row);
#endif
  }

#if HWY_TARGET == HWY_AVX2
  // Two lanes of each half of `low`, then two of the same half of `high`, as `kSelector` picks.
  template <int kSelector>
  static HWY_INLINE Vector shuffleHalves(Vector low, Vector high) {
    const Tag d;
    const hn::Repartition<float, Tag> floats;
    const __m256 pair =
        _mm256_shuffle_ps(hn::BitCast(floats, low).raw, hn::BitCast(floats, high).raw, kSelector);
    return hn::BitCast(d, hn::Vec<decltype(floats)>{pair});
  }
#endif

  static HWY_INLINE void transformPatches(const Sample* patches, ptrdiff_t rowStride, Value* values,
                                          ptrdiff_t slab) {
    const Tag d;
    Vector rows[kPatchSize][kPatchSize];
    ZEPHYL_UNROLLED
    for (int r = 0; r < kPatchSize; ++r) {
      const Sample* row = patches + r * rowStride;
      Vector x[kPatchSize];
      loadColumns(row, x[0], x[1]);
      loadColumns(row + 2, x[2], x[3]);
      combine(x[0], x[1], x[2], x[3], rows[r]);
    }
    ZEPHYL_UNROLLED
    for (int j = 0; j < kPatchSize; ++j) {
      Vector column[kPatchSize];
      combine(rows[0][j], rows[1][j], rows[2][j], rows[3][j], column);
      ZEPHYL_UNROLLED
      for (int i = 0; i < kPatchSize; ++i) {
        Value* destination = values + (kPatchSize * i + j) * slab;
        if constexpr (kFloat) {
          hn::StoreU(column[i], d, destination);
        } else {
          const hn::Rebind<Value, Tag> narrow;
          hn::StoreU(hn::DemoteTo(narrow, column[i]), narrow, destination);
        }
      }
    }
  }

  // The products of one group of output channels at every position, [position][channel][tile]:
  // small enough to stay in the first-level cache until the output transform takes them. The sums
  // run over the real input channels only, so the padding of the area is never read.
  static HWY_NOINLINE void multiply(const Call& call, const Value* transformed, int group,
                                    Sum* products) {
    const Tag d;
    const int inputs = call.input.channels;
    const int groupSize = kTileChannels * alignUp(inputs, kTileChannels);
    const int groups = (call.output.channels + kTileChannels - 1) / kTileChannels;
    const auto* weights = reinterpret_cast<const Value*>(call.weights) + group * groupSize;
    for (int position = 0; position < kPositions; ++position) {
      const Value* values = transformed + position * slabSize(call.input);
      SumTile<Tag, kTileChannels, kBlockStrips> tile([](int) { return Sum{0}; });
      for (int i = 0; i < inputs; ++i) {
        tile.add([&](int v) { return loadSamples(d, values + i * kBlockTiles + v * kSumLanes); },
                 [&](int c) { return Sum{weights[i * kTileChannels + c]}; });
      }
      tile.store(products + position * kGroupSlab, kBlockTiles);
      weights += ptrdiff_t{groupSize} * groups;
    }
  }

  // A' across the four columns `t` of one pixel row of a strip, then bias and store.
  static HWY_INLINE void finishRow(const Call& call, const Vector* t, int channel, int y, int x) {
    const Tag d;
    const Vector bias = hn::Set(d, call.bias(channel));
    Vector even, odd;
    if constexpr (kFloat) {
      even = (t[0] + bias) + (t[1] + t[2]);
      odd = ((t[1] + bias) - t[2]) - t[3];
    } else {
      const Vector half = hn::Set(d, 2);
      even = hn::ShiftRight<2>(t[0] + t[1] + t[2] + half) + bias;
      odd = hn::ShiftRight<2>(t[1] - t[2] - t[3] + half) + bias;
    }
    // Within each 128-bit half, as the input transform left the tiles.
    const Vector pixels[2] = {hn::InterleaveLower(d, even, odd), hn::InterleaveUpper(d, even, odd)};
    Sample* destination = call.output.row(channel, y) + x;
    prefetch(destination, 2 * kBlockTiles * sizeof(Sample), 1);
    call.template finish<2>(pixels, channel, destination, call.output.width - x);
  }
};

using FloatWinograd = Winograd<FloatCall>;
using QuantizedWinograd = Winograd<QuantizedCall>;

void convolveFloat(const QenN_ConvCachedArgs& band) {
  const FloatCall call(band);
  FloatWinograd::run(
      call,
      [&](float* area, const FloatWinograd::Block& block) {
        mf_QenN_ConvCached3x3S1L38_InputTransform_Neon_FL(&band, area, block.firstTile,
                                                          block.tilesW, block.count);
      },
      [&](const float* area, const FloatWinograd::Block& block, int group) {
        FloatWinograd::transformGroup(call, area, block, group);
      });
}

}  // namespace

void mf_QenN_ConvCached3x3S1L38_InputTransform_Neon_FL(const QenN_ConvCachedArgs* args,
                                                       float* transformed, int firstTile,
                                                       int tilesW, int count) {
  const FloatCall call(*args);
  FloatWinograd::transformInput(call.input, call.pads, transformed, {firstTile, tilesW, count});
}

void mf_QenN_ConvCached3x3S1L38_OutputTransform_Neon_FL(const QenN_ConvCachedArgs* args,
                                                        const float* products, int firstTile,
                                                        int tilesW, int count) {
  FloatWinograd::transformAll(FloatCall(*args), products, {firstTile, tilesW, count});
}

void mf_QenN_ConvCached3x3S1L38_Neon_FL(QenN_ConvCachedArgs* args) { convolveFloat(*args); }

void mf_QenN_ConvCached3x3S1L38_Neon_U8(QenN_ConvCachedU8Args* args) {
  mf_QenN_ConvCachedMakeBorder_U8(args);
  const QuantizedCall call(*args);
  QuantizedWinograd::run(
      call,
      [&](int16_t* area, const QuantizedWinograd::Block& block) {
        QuantizedWinograd::transformInput(call.input, call.pads, area, block);
      },
      [&](const int32_t* area, const QuantizedWinograd::Block& block, int group) {
        QuantizedWinograd::transformGroup(call, area, block, group);
      });
}

}  // namespace zephyl::nn
