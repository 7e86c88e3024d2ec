// Cached 1x1 kernels: a matrix product of the weights with a panel of packed pixels.
//
// Weight layout 35: for each group of four output channels, four weights for every input channel
// (their count rounded up to even); then each remaining output channel as a plain row.
#include <algorithm>

#include "nn/cpukernels/cached/cached_call.h"
#include "nn/cpukernels/cached/cached_selection.h"

namespace zephyl::nn {
namespace {

constexpr int kFirstLevelBytes = 32 * 1024;
constexpr int kSecondLevelBytes = 512 * 1024;
// Both types pack pieces of 24 pixels: [piece][input channel][pixel].
constexpr int kPiece = kPointwisePiecePixels;
constexpr int kVectors = kPiece / kSumLanes;

struct Blocks {
  int pixels;
  int channels;
};

// The panel stays in the first-level cache and the weights in the second, unless output channels
// far outnumber pixels: then they change places.
Blocks chooseBlocks(int evenInputs, int outputs, int pixels, int sampleBytes) {
  const int firstLevel = kFirstLevelBytes / sampleBytes / evenInputs;
  const int secondLevel = kSecondLevelBytes / sampleBytes / evenInputs;
  const int roughOutputs = (outputs + 1) / kTileChannels * kTileChannels;
  const int evenPixels = alignUp(pixels, 2);
  Blocks blocks{};
  if (roughOutputs / 2 < evenPixels) {
    blocks.pixels = std::max(firstLevel - kTileChannels, 1);
    blocks.channels = std::min(secondLevel - blocks.pixels, roughOutputs);
  } else {
    blocks.channels = std::max(firstLevel - kPiece, 1);
    blocks.pixels = std::min(secondLevel - blocks.channels, evenPixels);
  }
  return {std::max(blocks.pixels / kPiece, 1) * kPiece,
          std::max(blocks.channels / kTileChannels, 1) * kTileChannels};
}

// Pixels that follow each other in every input and every output plane.
struct Run {
  ptrdiff_t inputOffset;
  ptrdiff_t outputOffset;
  int readable;  // input pixels; zeros stand in for the rest
  int length;

  Run from(int first, int count) const {
    return {inputOffset + std::min(first, readable), outputOffset + first,
            std::max(readable - first, 0), std::min(count, length - first)};
  }
};

template <class Call>
class Pointwise {
 public:
  using Sample = typename Call::Sample;

  explicit Pointwise(const Call& call)
      : call_(call), evenInputs_(alignUp(call.input.channels, 2)) {}

  void convolve(const Run& run) const {
    const int outputs = call_.output.channels;
    if (run.length < 1 || evenInputs_ < 1) return;
    const Blocks blocks = chooseBlocks(evenInputs_, outputs, run.length, sizeof(Sample));
    const bool hasSlack = size_t{sizeof(Sample)} * blocks.pixels * evenInputs_ <= kSecondLevelBytes;
    Sample* panel =
        hasSlack ? atNextCacheLine<Sample>(call_.cache) : static_cast<Sample*>(call_.cache);

    for (int first = 0; first < run.length; first += blocks.pixels) {
      const Run block = run.from(first, blocks.pixels);
      pack(block, panel);
      for (int channel = 0; channel < outputs; channel += blocks.channels) {
        multiplyBlock(panel, block, channel, std::min(channel + blocks.channels, outputs));
      }
    }
  }

 private:
  void pack(const Run& block, Sample* panel) const {
    const int channels = call_.input.channels;
    for (int c = 0; c < channels; ++c) {
      const Sample* pixels = call_.input.row(c, 0) + block.inputOffset;
      for (int p = 0; p < block.length; p += kPiece) {
        copyOrZero<kPiece>(pixels + std::min(p, block.readable), block.readable - p,
                           panel + p * channels + c * kPiece);
      }
    }
  }

  void multiplyBlock(const Sample* panel, const Run& block, int first, int end) const {
    const int grouped = end / kTileChannels * kTileChannels;
    const Sample* weights = call_.weights + ptrdiff_t{first} * evenInputs_;
    for (int channel = first; channel < grouped; channel += kTileChannels) {
      multiply<kTileChannels>(panel, block, channel, weights);
      weights += kTileChannels * evenInputs_;
    }
    for (int channel = grouped; channel < end; ++channel) {
      multiply<1>(panel, block, channel, weights);
      weights += call_.input.channels;
    }
  }

  template <int Channels>
  HWY_NOINLINE void multiply(const Sample* panel, const Run& block, int channel,
                             const Sample* weights) const {
    const Call call = call_;
    const typename Call::Tag d;
    for (int p = 0; p < block.length; p += kPiece) {
      prefetchNextBlock(block, p, channel, Channels);
      SumTile<decltype(d), Channels, kVectors> tile([&](int c) { return call.bias(channel + c); });
      for (int i = 0; i < call.input.channels; ++i, panel += kPiece) {
        tile.add([&](int v) { return loadSamples(d, panel + v * kSumLanes); },
                 [&](int c) { return call.tap(weights[i * Channels + c]); });
      }
      ZEPHYL_UNROLLED
      for (int c = 0; c < Channels; ++c) {
        Sample* pixels = call.output.row(channel + c, 0) + block.outputOffset + p;
        call.template finish<kVectors>(tile.sums[c], channel + c, pixels, block.length - p);
      }
    }
  }

  // Each tile fetches its share of the next block, which spreads the traffic over the products.
  HWY_INLINE void prefetchNextBlock(const Run& block, int pixel, int channel, int count) const {
    constexpr size_t kBytes = kPiece * sizeof(Sample);
    const ptrdiff_t ahead = (block.length + pixel) * ptrdiff_t{sizeof(Sample)};
    for (int c = channel; c < channel + count; ++c) {
      prefetch(call_.output.row(c, 0) + block.outputOffset, ahead, kBytes);
      for (int i = c; i < call_.input.channels; i += call_.output.channels) {
        prefetch(call_.input.row(i, 0) + block.inputOffset, ahead, kBytes);
      }
    }
  }

  const Call& call_;
  int evenInputs_;
};

// A plane is one run, alignment gaps included, unless input and output rows differ in stride.
template <class Call>
void convolvePointwise(const Call& call) {
  const Pointwise<Call> pointwise(call);
  if (call.input.rowStride == call.output.rowStride) {
    pointwise.convolve({0, 0, static_cast<int>(call.input.rowStride * call.input.height),
                        static_cast<int>(call.output.planeStride)});
    return;
  }
  for (int y = 0; y < call.output.height; ++y) {
    pointwise.convolve(
        {y * call.input.rowStride, y * call.output.rowStride, call.input.width, call.output.width});
  }
}

}  // namespace

void mf_QenN_ConvCached1x1S1_Neon_FL(QenN_ConvCachedArgs* args) {
  mf_QenN_ConvCached_MakeBorder_FL(args);
  convolvePointwise(FloatCall(*args));
}

void mf_QenN_ConvCached1x1S1_Neon_U8(QenN_ConvCachedU8Args* args) {
  mf_QenN_ConvCachedMakeBorder_U8(args);
  convolvePointwise(QuantizedCall(*args));
}

}  // namespace zephyl::nn
