// Cached direct 3x3 kernels, stride 1 and 2. The input window of one output tile is staged for
// all input channels, and the weights of all output channels stream over it.
//
// Weight layouts 36 and 37 are the same: for each group of four output channels,
// [input channel][tap][4]. Three remaining channels form one more group; one or two are plain
// filters, [input channel][tap].
#include <algorithm>

#include "nn/cpukernels/cached/border_bands.h"
#include "nn/cpukernels/cached/cached_call.h"
#include "nn/cpukernels/cached/cached_selection.h"

namespace zephyl::nn {
namespace {

constexpr int kKernelSize = 3;

// A tile is `Rows` by `Columns` output pixels. Its window for one channel has to fit the
// `CacheBytesPerChannel` that the selection guarantees.
template <class Call, int Stride, int Rows, int Columns, size_t CacheBytesPerChannel>
class DirectConvolution {
 public:
  static void run(const Call& call) {
    if (call.input.channels < 1) return;
    auto* windows = atNextCacheLine<Sample>(call.cache);
    for (int y = 0; y < call.output.height; y += Rows) {
      for (int x = 0; x < call.output.width; x += Columns) {
        stage(call.input, y * Stride, x * Stride, windows);
        multiplyAll(call, windows, y, x);
      }
    }
  }

 private:
  using Sample = typename Call::Sample;
  static constexpr int kRowVectors = Columns / kSumLanes;
  static constexpr int kWindowRows = (Rows - 1) * Stride + kKernelSize;
  static constexpr int kWindowColumns = (Columns - 1) * Stride + kKernelSize;
  static constexpr int kWindowSize = kWindowRows * kWindowColumns;
  static_assert(kWindowSize * sizeof(Sample) <= CacheBytesPerChannel);

  // With stride 2 a staged row holds its odd columns and then its even ones, so that every tap
  // is a plain load.
  static constexpr int stagedColumn(int kx) {
    if (Stride == 1) return kx;
    return kx == 1 ? 0 : Columns + kx / 2;
  }

  static HWY_INLINE void stageRow(const Sample* HWY_RESTRICT row, Sample* HWY_RESTRICT staged) {
    if constexpr (Stride == 1) {
      std::memcpy(staged, row, kWindowColumns * sizeof(Sample));
    } else {
      const hn::Rebind<Sample, typename Call::Tag> d;
      ZEPHYL_UNROLLED
      for (int i = 0; i < Columns; i += kSumLanes) {
        hn::Vec<decltype(d)> even, odd;
        hn::LoadInterleaved2(d, row + 2 * i, even, odd);
        hn::StoreU(odd, d, staged + i);
        hn::StoreU(even, d, staged + Columns + i);
      }
      staged[2 * Columns] = row[2 * Columns];
    }
  }

  // Zeros stand in for what lies beyond the input; they reach no output pixel.
  static void stage(const Planes<const Sample> input, int top, int left, Sample* staged) {
    const bool inside = top + kWindowRows <= input.height && left + kWindowColumns <= input.width;
    for (int c = 0; c < input.channels; ++c) {
      if (inside) [[likely]] {
        ZEPHYL_UNROLLED
        for (int r = 0; r < kWindowRows; ++r, staged += kWindowColumns) {
          stageRow(input.row(c, top + r) + left, staged);
        }
        continue;
      }
      for (int r = 0; r < kWindowRows; ++r, staged += kWindowColumns) {
        Sample row[kWindowColumns] = {};
        if (top + r < input.height && left < input.width) {
          copyOrZero<kWindowColumns>(input.row(c, top + r) + left, input.width - left, row);
        }
        stageRow(row, staged);
      }
    }
  }

  static void multiplyAll(const Call& call, const Sample* windows, int y, int x) {
    const int outputs = call.output.channels;
    const ptrdiff_t filterSize = ptrdiff_t{call.input.channels} * kKernelSize * kKernelSize;
    int channel = 0;
    for (; channel + kTileChannels <= outputs; channel += kTileChannels) {
      multiply<kTileChannels, kTileChannels>(call, windows, call.weights + channel * filterSize,
                                             channel, y, x);
    }
    if (outputs - channel == kTileChannels - 1) {
      multiply<kTileChannels - 1, kTileChannels>(call, windows, call.weights + channel * filterSize,
                                                 channel, y, x);
      return;
    }
    for (; channel < outputs; ++channel) {
      multiply<1, 1>(call, windows, call.weights + channel * filterSize, channel, y, x);
    }
  }

  // `Channels` output channels of one tile, from weights that interleave `Interleaved` channels.
  template <int Channels, int Interleaved>
  static HWY_NOINLINE void multiply(const Call& call, const Sample* windows, const Sample* weights,
                                    int channel, int y, int x) {
    const typename Call::Tag d;
    const int rows = std::min(Rows, call.output.height - y);
    SumTile<decltype(d), Channels, Rows * kRowVectors> tile(
        [&](int c) { return call.bias(channel + c); });
    for (int i = 0; i < call.input.channels; ++i, windows += kWindowSize) {
      for (int ky = 0; ky < opaque(kKernelSize); ++ky, weights += kKernelSize * Interleaved) {
        ZEPHYL_UNROLLED
        for (int kx = 0; kx < kKernelSize; ++kx) {
          tile.add(
              [&](int v) {
                const Sample* row = windows + (ky + v / kRowVectors * Stride) * kWindowColumns;
                return loadSamples(d, row + stagedColumn(kx) + v % kRowVectors * kSumLanes);
              },
              [&](int c) { return call.tap(weights[kx * Interleaved + c]); });
        }
      }
    }
    ZEPHYL_UNROLLED
    for (int c = 0; c < Channels; ++c) {
      ZEPHYL_UNROLLED
      for (int r = 0; r < Rows; ++r) {
        if (r >= rows) break;
        Sample* pixels = call.output.row(channel + c, y + r) + x;
        prefetch(pixels, 2 * kCacheLineBytes, Columns * sizeof(Sample));
        call.template finish<kRowVectors>(tile.sums[c] + r * kRowVectors, channel + c, pixels,
                                          call.output.width - x);
      }
    }
  }
};

}  // namespace

void mf_QenN_ConvCached3x3S1L36_Neon_FL(QenN_ConvCachedArgs* args) {
  forEachBorderedBand(args, 1, [](const QenN_ConvCachedArgs& band) {
    DirectConvolution<FloatCall, 1, 3, 8, kDirectS1FloatCacheBytes>::run(FloatCall(band));
  });
}

void mf_QenN_ConvCached3x3S2_Neon_FL(QenN_ConvCachedArgs* args) {
  forEachBorderedBand(args, 2, [](const QenN_ConvCachedArgs& band) {
    DirectConvolution<FloatCall, 2, 1, 24, kDirectS2FloatCacheBytes>::run(FloatCall(band));
  });
}

void mf_QenN_ConvCached3x3S1L36_Neon_U8(QenN_ConvCachedU8Args* args) {
  mf_QenN_ConvCachedMakeBorder_U8(args);
  DirectConvolution<QuantizedCall, 1, 1, 16, kDirectS1ByteCacheBytes>::run(QuantizedCall(*args));
}

void mf_QenN_ConvCached3x3S2_Neon_U8(QenN_ConvCachedU8Args* args) {
  mf_QenN_ConvCachedMakeBorder_U8(args);
  DirectConvolution<QuantizedCall, 2, 1, 16, kDirectS2ByteCacheBytes>::run(QuantizedCall(*args));
}

}  // namespace zephyl::nn
