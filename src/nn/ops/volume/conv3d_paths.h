// The four ways of the CPU 3-D convolution, written once for float and 8-bit data. A Path says
// what differs: element and sum types, how a weight is read and how a sum becomes an output.
//
//   slide    packing 20: whole planes, 27 weights of one (output, input) pair at a time
//   tile     packing 32: a window gathered per output row and block of positions, 4 output
//            channels per kernel call
//   winograd packing 44: 2x2x2 outputs per 4x4x4 input tile, 64 products in place of 216
//   columns  packing 45: a column matrix and a blocked product
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imgcore/simd.h"

#include "nn/core/activation.h"
#include "nn/core/requantizer.h"
#include "nn/ops/volume/conv3d_cpu.h"
#include "nn/ops/volume/winograd3d.h"

namespace zephyl::nn::conv3d {

struct FloatPath {
  using T = float;
  using Acc = float;
  using W = float;            // of packings 20, 32 and 45
  using Transformed = float;  // Winograd's V and M

  const float* bias = nullptr;  // null: zero
  const float* slopes = nullptr;
  Activation activation = Activation::kNone;

  float biasOf(int channel) const { return bias != nullptr ? bias[channel] : 0.0F; }
  static float weight(float w) { return w; }
  float finish(float sum, int channel) const {
    return activate(sum, activation, slopes != nullptr ? slopes[channel] : 0.0F);
  }
  float fromWinograd(float sum, int channel) const { return biasOf(channel) + sum; }
};

struct BytePath {
  using T = uint8_t;
  using Acc = int32_t;
  using W = uint8_t;
  using Transformed = int16_t;

  const int32_t* bias = nullptr;
  int32_t weightZero = 0;
  int16_t inputZero = 0;  // only Winograd removes it; the others have it folded into the bias
  Requantizer requantizer;

  int32_t biasOf(int channel) const { return bias != nullptr ? bias[channel] : 0; }
  int32_t weight(uint8_t w) const { return int32_t{w} - weightZero; }
  uint8_t finish(int32_t sum, int /*channel*/) const { return requantizer(sum); }
  // The transformed kernels are eight times too large.
  int32_t fromWinograd(int32_t sum, int channel) const { return biasOf(channel) + (sum >> 3); }
};

// ---- slide -----------------------------------------------------------------------------------

template <class Path>
struct QenN_Conv3DSlideArgs {
  const Path* path;
  Volume<const typename Path::T> input;  // the bordered copy
  Volume<typename Path::T> output;
  typename Path::Acc* sums;  // outD x outH rows of the output's row length
  const typename Path::W* weights;
  Extent3 stride;
};

// Sums are kept in the output itself when the types agree, else in the scratch.
template <class Path, int StrideH, int StrideW>
void slideKernel(const QenN_Conv3DSlideArgs<Path>& args) {
  using Acc = typename Path::Acc;
  const Path& path = *args.path;
  const Volume<typename Path::T>& out = args.output;
  const ptrdiff_t row = out.row;
  constexpr bool kInOutput = std::is_same_v<Acc, typename Path::T>;
  const ptrdiff_t slice = kInOutput ? out.slice : row * out.size.h;
  const auto lineAt = [&](Acc* sums, int od, int oh) { return sums + od * slice + oh * row; };
  for (int oc = 0; oc < out.c; ++oc) {
    Acc* sums = args.sums;
    if constexpr (kInOutput) sums = out.rowAt(oc, 0, 0);
    const Acc bias = path.biasOf(oc);
    for (int od = 0; od < out.size.d; ++od) {
      for (int oh = 0; oh < out.size.h; ++oh) std::fill_n(lineAt(sums, od, oh), out.size.w, bias);
    }
    for (int ic = 0; ic < args.input.c; ++ic) {
      std::array<Acc, 27> w;
      const auto* packed = args.weights + (ptrdiff_t{oc} * args.input.c + ic) * 27;
      for (size_t t = 0; t < 27; ++t) w[t] = static_cast<Acc>(path.weight(packed[t]));
      for (int od = 0; od < out.size.d; ++od) {
        for (int oh = 0; oh < out.size.h; ++oh) {
          Acc* __restrict line = lineAt(sums, od, oh);
          for (int kd = 0; kd < 3; ++kd) {
            for (int kh = 0; kh < 3; ++kh) {
              const auto* __restrict x = args.input.rowAt(ic, od + kd, oh * StrideH + kh);
              const Acc* tap = &w[static_cast<size_t>(9 * kd + 3 * kh)];
              const Acc w0 = tap[0], w1 = tap[1], w2 = tap[2];
              for (int ow = 0; ow < out.size.w; ++ow) {
                const auto* at = x + ow * StrideW;
                line[ow] += w0 * static_cast<Acc>(at[0]) + w1 * static_cast<Acc>(at[1]) +
                            w2 * static_cast<Acc>(at[2]);
              }
            }
          }
        }
      }
    }
    for (int od = 0; od < out.size.d; ++od) {
      for (int oh = 0; oh < out.size.h; ++oh) {
        const Acc* line = lineAt(sums, od, oh);
        auto* to = out.rowAt(oc, od, oh);
        for (int ow = 0; ow < out.size.w; ++ow) to[ow] = path.finish(line[ow], oc);
      }
    }
  }
}

using QenN_Conv3DSlideArgsU8 = QenN_Conv3DSlideArgs<BytePath>;

// ---- tile ------------------------------------------------------------------------------------

// The window holds blocks of 4 input channels side by side, [block][depth][row][column][4], or,
// for grouped 8-bit layers, each input channel apart, [channel][depth][row][column], so that
// their 8 neighbouring positions lie side by side.
template <class Path>
struct QenN_Conv3DTileArgs {
  const Path* path;
  std::array<typename Path::T*, kChannelBlock> outputs;  // null beyond the last channel
  int firstChannel;                                      // of the block, for its slopes
  std::array<typename Path::Acc, kChannelBlock> bias;
  const typename Path::T* window;
  const typename Path::W* weights;  // of the block
  const int16_t* pairedWeights;     // of the block, for the paired 8-bit kernel; else null
  int od;
  int positions;  // that exist, at most the kernel's count
  int width;      // F, values per window row
  Extent3 kernel, stride, dilation;
  int channels;  // grouped: inputs of the group; depthwise: the block's index
  ptrdiff_t blockSize;
  ptrdiff_t planeSize;
};

// The 8-bit 3x3x3 tile of stride 1 from 16-bit pairs of neighbouring taps: one widening
// multiply-add takes two taps of every position in a vector for one output. The sums wrap in 32
// bits as the scalar ones do, so they are the same integers.
template <int Positions>
void pairedTileKernel(const QenN_Conv3DTileArgs<BytePath>& a) {
  const hn::ScalableTag<int32_t> d32;
  const hn::Repartition<int16_t, decltype(d32)> d16;
  const hn::RebindToUnsigned<decltype(d32)> du32;
  const hn::Rebind<uint8_t, decltype(d32)> du8;
  using Sum = hn::Vec<decltype(d32)>;
  constexpr int kLanesPerVector = static_cast<int>(hn::MaxLanes(d32));
  static_assert(Positions % kLanesPerVector == 0, "a tile is whole vectors of positions");
  constexpr int kChunks = Positions / kLanesPerVector;
  constexpr int kTaps = 27;

  Sum even[kChannelBlock][kChunks];
  Sum odd[kChannelBlock][kChunks];
  for (int j = 0; j < kChannelBlock; ++j) {
    for (int c = 0; c < kChunks; ++c) even[j][c] = odd[j][c] = hn::Zero(d32);
  }
  const ptrdiff_t row = a.width;
  const auto offsetOf = [&](int tap) {
    return (tap / 9) * a.planeSize + (tap / 3 % 3) * row + tap % 3;
  };
  const int16_t* w = a.pairedWeights;
  for (int ic = 0; ic < a.channels; ++ic) {
    const uint8_t* block = a.window + ic * a.blockSize + a.od * a.planeSize;
    for (int t = 0; t < Conv3DGeometry::kTilePairs; ++t, w += 2 * kChannelBlock) {
      // The last tap's partner has a zero weight; it reads the tap itself.
      const uint8_t* first = block + offsetOf(2 * t);
      const uint8_t* second = block + offsetOf(std::min(2 * t + 1, kTaps - 1));
      Sum weights[kChannelBlock];
      for (int j = 0; j < kChannelBlock; ++j) {
        int32_t pair;
        std::memcpy(&pair, w + 2 * j, sizeof(pair));
        weights[j] = hn::Set(d32, pair);
      }
      for (int c = 0; c < kChunks; ++c) {
        const auto low = hn::PromoteTo(du32, hn::LoadU(du8, first + c * kLanesPerVector));
        const auto high = hn::PromoteTo(du32, hn::LoadU(du8, second + c * kLanesPerVector));
        const auto values = hn::BitCast(d16, hn::Or(low, hn::ShiftLeft<16>(high)));
        for (int j = 0; j < kChannelBlock; ++j) {
          even[j][c] = hn::ReorderWidenMulAccumulate(d32, values, hn::BitCast(d16, weights[j]),
                                                     even[j][c], odd[j][c]);
        }
      }
    }
  }
  const BytePath& path = *a.path;
  for (int j = 0; j < kChannelBlock; ++j) {
    uint8_t* to = a.outputs[static_cast<size_t>(j)];
    if (to == nullptr) continue;
    int32_t sums[Positions];
    const Sum bias = hn::Set(d32, a.bias[static_cast<size_t>(j)]);
    for (int c = 0; c < kChunks; ++c) {
      hn::StoreU(hn::Add(bias, hn::RearrangeToOddPlusEven(even[j][c], odd[j][c])), d32,
                 sums + c * kLanesPerVector);
    }
    for (int p = 0; p < a.positions; ++p) to[p] = path.finish(sums[p], a.firstChannel + j);
  }
}

// The centred 8-bit weights of the paired tile kernel, from [group][block][input][tap][4].
inline void pairTileWeights(const BytePath& path, const uint8_t* weights, const Conv3DGeometry& g,
                            int16_t* paired) {
  constexpr int kTaps = 27;
  const int blocks = g.group * (alignUp(g.groupOutputs(), kChannelBlock) / kChannelBlock);
  const int inputs = g.groupInputs();
  for (ptrdiff_t b = 0; b < ptrdiff_t{blocks} * inputs; ++b) {
    const uint8_t* from = weights + b * kTaps * kChannelBlock;
    int16_t* to = paired + b * Conv3DGeometry::kTilePairs * kChannelBlock * 2;
    for (int t = 0; t < Conv3DGeometry::kTilePairs; ++t) {
      for (int j = 0; j < kChannelBlock; ++j) {
        for (int r = 0; r < 2; ++r) {
          const int tap = 2 * t + r;
          to[(t * kChannelBlock + j) * 2 + r] =
              tap < kTaps ? static_cast<int16_t>(path.weight(from[tap * kChannelBlock + j])) : 0;
        }
      }
    }
  }
}

// Kernel 0 takes kernel, stride and dilation from the call; others are Kernel^3 taps, stride
// Stride on every axis and no dilation.
template <class Path, int Positions, int Kernel, int Stride, bool Depthwise>
void tileKernel(const QenN_Conv3DTileArgs<Path>& a) {
  if constexpr (std::is_same_v<Path, BytePath> && Kernel == 3 && Stride == 1 && !Depthwise) {
    if (a.pairedWeights != nullptr) return pairedTileKernel<Positions>(a);
  }
  using Acc = typename Path::Acc;
  const Path& path = *a.path;
  const Extent3 k = Kernel != 0 ? Extent3{Kernel, Kernel, Kernel} : a.kernel;
  const Extent3 s = Kernel != 0 ? Extent3{Stride, Stride, Stride} : a.stride;
  const Extent3 d = Kernel != 0 ? Extent3{1, 1, 1} : a.dilation;
  // One vector holds 4 output channels of a position when positions are few (float), else the
  // positions of one channel (8-bit), so that the sums stay in registers. The window is laid out
  // to match (Conv3DGeometry::interleavedWindow).
  constexpr bool kByPosition = Positions <= kChannelBlock;
  constexpr int kWindowLanes = Depthwise || kByPosition ? kChannelBlock : 1;
  const ptrdiff_t rowSize = ptrdiff_t{a.width} * kWindowLanes;
  const ptrdiff_t step = ptrdiff_t{s.w} * kWindowLanes;

  Acc sums[kChannelBlock * Positions];
  const auto sum = [&](int j, int p) -> Acc& {
    return sums[kByPosition ? p * kChannelBlock + j : j * Positions + p];
  };
  for (int j = 0; j < kChannelBlock; ++j) {
    for (int p = 0; p < Positions; ++p) sum(j, p) = a.bias[static_cast<size_t>(j)];
  }

  const auto tapAt = [&](const typename Path::T* block, int kd, int kh, int kw) {
    return block + (a.od * s.d + kd * d.d) * a.planeSize + kh * d.h * rowSize +
           ptrdiff_t{kw} * d.w * kWindowLanes;
  };
  if constexpr (Depthwise) {
    const auto* block = a.window + a.channels * a.blockSize;
    const auto* w = a.weights;
    for (int kd = 0; kd < k.d; ++kd) {
      for (int kh = 0; kh < k.h; ++kh) {
        for (int kw = 0; kw < k.w; ++kw, w += kChannelBlock) {
          const auto* x = tapAt(block, kd, kh, kw);
          Acc lane[kChannelBlock];
          for (int j = 0; j < kChannelBlock; ++j) lane[j] = static_cast<Acc>(path.weight(w[j]));
          for (int p = 0; p < Positions; ++p) {
            for (int j = 0; j < kChannelBlock; ++j) {
              sum(j, p) += static_cast<Acc>(x[p * step + j]) * lane[j];
            }
          }
        }
      }
    }
  } else {
    const auto* w = a.weights;
    for (int ic = 0; ic < a.channels; ++ic) {
      const auto* block = kWindowLanes == 1
                              ? a.window + ic * a.blockSize
                              : a.window + (ic / kChannelBlock) * a.blockSize + ic % kChannelBlock;
      for (int kd = 0; kd < k.d; ++kd) {
        for (int kh = 0; kh < k.h; ++kh) {
          for (int kw = 0; kw < k.w; ++kw, w += kChannelBlock) {
            const auto* x = tapAt(block, kd, kh, kw);
            Acc lane[kChannelBlock];
            for (int j = 0; j < kChannelBlock; ++j) lane[j] = static_cast<Acc>(path.weight(w[j]));
            // Along the positions, which lie side by side for a stride of 1: one load of them.
            Acc values[Positions];
            for (int p = 0; p < Positions; ++p) values[p] = static_cast<Acc>(x[p * step]);
            if constexpr (kByPosition) {
              for (int p = 0; p < Positions; ++p) {
                for (int j = 0; j < kChannelBlock; ++j) sum(j, p) += values[p] * lane[j];
              }
            } else {
              for (int j = 0; j < kChannelBlock; ++j) {
                for (int p = 0; p < Positions; ++p) sum(j, p) += values[p] * lane[j];
              }
            }
          }
        }
      }
    }
  }
  for (int j = 0; j < kChannelBlock; ++j) {
    if (a.outputs[static_cast<size_t>(j)] == nullptr) continue;
    for (int p = 0; p < a.positions; ++p) {
      a.outputs[static_cast<size_t>(j)][p] = path.finish(sum(j, p), a.firstChannel + j);
    }
  }
}

// Gathers the window of one output row and block of positions for `count` channels from `first`
// on. Channels past `count` and columns past the padded row hold 0 and feed no stored output.
template <class T>
void gatherWindow(const Volume<const T>& source, int first, int count, int oh, int column0,
                  const Conv3DGeometry& g, T* window) {
  // The scratch holds the window, so both fit an int.
  const auto rows = static_cast<int>(g.windowRows());
  const auto width = static_cast<int>(g.windowWidth());
  const int readable = std::clamp(source.size.w - column0, 0, width);
  if (!g.interleavedWindow()) {
    for (int ic = 0; ic < count; ++ic) {
      for (int z = 0; z < source.size.d; ++z) {
        for (int r = 0; r < rows; ++r) {
          T* to = window + ((ptrdiff_t{ic} * source.size.d + z) * rows + r) * width;
          const T* from = source.rowAt(first + ic, z, oh * g.stride.h + r) + column0;
          std::copy_n(from, readable, to);
          std::fill(to + readable, to + width, T{});
        }
      }
    }
    return;
  }
  const ptrdiff_t plane = ptrdiff_t{rows} * width * kChannelBlock;
  for (int b = 0; b * kChannelBlock < count; ++b) {
    for (int z = 0; z < source.size.d; ++z) {
      for (int r = 0; r < rows; ++r) {
        T* to = window + (b * source.size.d + z) * plane + ptrdiff_t{r} * width * kChannelBlock;
        for (int j = 0; j < kChannelBlock; ++j) {
          const int channel = b * kChannelBlock + j;
          if (channel >= count) {
            for (int x = 0; x < width; ++x) to[x * kChannelBlock + j] = T{};
            continue;
          }
          const T* from = source.rowAt(first + channel, z, oh * g.stride.h + r) + column0;
          for (int x = 0; x < readable; ++x) to[x * kChannelBlock + j] = from[x];
          for (int x = readable; x < width; ++x) to[x * kChannelBlock + j] = T{};
        }
      }
    }
  }
}

using QenN_Conv3DTileArgsU8 = QenN_Conv3DTileArgs<BytePath>;

template <class Path>
using TileKernel = void (*)(const QenN_Conv3DTileArgs<Path>&);

template <class Path>
void runTiles(const Path& path, const Volume<const typename Path::T>& source,
              const Volume<typename Path::T>& out, const typename Path::W* weights,
              const Conv3DGeometry& g, TileKernel<Path> kernel, typename Path::T* window,
              const int16_t* paired = nullptr) {
  const int positions = g.tilePositions();
  const int groups = g.depthwise ? 1 : g.group;
  const int inputs = g.depthwise ? g.inputChannels : g.groupInputs();
  const int outputs = g.depthwise ? g.outputChannels : g.groupOutputs();
  const int taps = g.taps();
  const ptrdiff_t groupWeights = ptrdiff_t{alignUp(outputs, kChannelBlock)} * inputs * taps;
  const ptrdiff_t blockWeights =
      g.depthwise ? ptrdiff_t{kChannelBlock} * taps : ptrdiff_t{kChannelBlock} * inputs * taps;

  QenN_Conv3DTileArgs<Path> args{};
  args.path = &path;
  args.window = window;
  args.width = static_cast<int>(g.windowWidth());
  args.kernel = g.kernel;
  args.stride = g.stride;
  args.dilation = g.dilation;
  args.planeSize = g.windowRows() * args.width * (g.interleavedWindow() ? kChannelBlock : 1);
  args.blockSize = source.size.d * args.planeSize;
  for (int gi = 0; gi < groups; ++gi) {
    for (int oh = 0; oh < out.size.h; ++oh) {
      for (int q = 0; q * positions < out.size.w; ++q) {
        const int column = q * positions;
        gatherWindow(source, gi * inputs, inputs, oh, column * g.stride.w, g, window);
        args.positions = std::min(positions, out.size.w - column);
        for (int c0 = 0; c0 < outputs; c0 += kChannelBlock) {
          const int first = gi * outputs + c0;
          args.firstChannel = first;
          args.weights =
              weights + (g.depthwise ? 0 : gi * groupWeights) + (c0 / kChannelBlock) * blockWeights;
          if (paired != nullptr) {
            // Pairs of the 27 taps and a zero one, as the weights are laid out.
            const ptrdiff_t scale = ptrdiff_t{Conv3DGeometry::kTilePairs} * 2;
            args.pairedWeights =
                paired + (gi * groupWeights + (c0 / kChannelBlock) * blockWeights) / taps * scale;
          }
          args.channels = g.depthwise ? c0 / kChannelBlock : inputs;
          for (int j = 0; j < kChannelBlock; ++j) {
            args.bias[static_cast<size_t>(j)] = c0 + j < outputs ? path.biasOf(first + j) : 0;
          }
          for (int od = 0; od < out.size.d; ++od) {
            args.od = od;
            for (int j = 0; j < kChannelBlock; ++j) {
              args.outputs[static_cast<size_t>(j)] =
                  c0 + j < outputs ? out.rowAt(first + j, od, oh) + column : nullptr;
            }
            kernel(args);
          }
        }
      }
    }
  }
}

// ---- winograd --------------------------------------------------------------------------------

// 32-bit lanes of the widest vector, which the pair products store.
inline constexpr int kPairLanes = kLanes<int32_t>;

// One transformed element's products of 16-bit pairs, for `width` outputs from `first` on:
// sums[s][o] over the pairs q of x[q][s] . u[q][o], each pair in one widening multiply-add. The
// sums wrap in 32 bits as the scalar ones do, so they are the same integers.
template <class D16>
HWY_INLINE void pairProductsOf(D16 d16, const int16_t* u, const int16_t* x, int pairs, int outputs,
                               int first, int32_t (&sums)[4][kPairLanes]) {
  const hn::RepartitionToWide<D16> d32;
  using Sum = hn::Vec<decltype(d32)>;
  Sum even[4] = {hn::Zero(d32), hn::Zero(d32), hn::Zero(d32), hn::Zero(d32)};
  Sum odd[4] = {hn::Zero(d32), hn::Zero(d32), hn::Zero(d32), hn::Zero(d32)};
  for (int q = 0; q < pairs; ++q) {
    const auto weights = hn::LoadU(d16, u + (ptrdiff_t{q} * outputs + first) * 2);
    for (int s = 0; s < 4; ++s) {
      int32_t pair;
      std::memcpy(&pair, x + (q * 4 + s) * 2, sizeof(pair));
      const auto values = hn::BitCast(d16, hn::Set(d32, pair));
      even[s] = hn::ReorderWidenMulAccumulate(d32, values, weights, even[s], odd[s]);
    }
  }
  for (int s = 0; s < 4; ++s) hn::StoreU(hn::RearrangeToOddPlusEven(even[s], odd[s]), d32, sums[s]);
}

// Every output's products of element e into the product blocks, [block][subtile][element][lane].
inline void winogradPairProducts(const int16_t* u, const int16_t* x, int pairs, int outputs, int e,
                                 int32_t* products) {
  const hn::ScalableTag<int16_t> whole;
  const hn::CappedTag<int16_t, 2 * kChannelBlock> oneBlock;
  constexpr int kWhole = static_cast<int>(hn::MaxLanes(whole)) / 2;
  for (int first = 0; first < outputs;) {
    int32_t sums[4][kPairLanes];
    const int width = outputs - first >= kWhole ? kWhole : kChannelBlock;
    if (width == kWhole) {
      pairProductsOf(whole, u, x, pairs, outputs, first, sums);
    } else {
      pairProductsOf(oneBlock, u, x, pairs, outputs, first, sums);
    }
    for (int o = 0; o < width; ++o) {
      const int channel = first + o;
      for (int s = 0; s < 4; ++s) {
        products[((channel / kChannelBlock * 4 + s) * kWinogradElements + e) * kChannelBlock +
                 channel % kChannelBlock] = sums[s][o];
      }
    }
    first += width;
  }
}

template <class Path>
void runWinograd(const Path& path, const Volume<const typename Path::T>& source,
                 const Volume<typename Path::T>& out, const typename Path::Transformed* u,
                 const Conv3DGeometry& g, void* mArea, void* vArea) {
  using V = typename Path::Transformed;
  using M = typename Path::Acc;
  auto* products = static_cast<M*>(mArea);  // [block][subtile][element][lane]
  auto* inputs = static_cast<V*>(vArea);    // [element][channel][subtile]
  const int cin = g.inputChannels;
  const int blocks = (g.outputChannels + kChannelBlock - 1) / kChannelBlock;
  const ptrdiff_t elementStride = ptrdiff_t{cin} * blocks * kChannelBlock;
  const int nD = (out.size.d + 1) / 2;
  const int nH = (out.size.h + 1) / 2;
  const int nW = (out.size.w + 7) / 8;
  V zero{};
  if constexpr (std::is_same_v<V, int16_t>) zero = path.inputZero;
  // 8-bit tiles and kernels pair their inputs for widening multiply-adds: V[element][pair][subtile]
  // [2] and U[element][pair][output][2]; float ones are V[element][channel][subtile].
  constexpr bool kPairs = std::is_same_v<V, int16_t>;
  const int pairs = (cin + 1) / 2;
  const int outputs = blocks * kChannelBlock;
  const auto inputAt = [&](int e, int c, int s) -> ptrdiff_t {
    if constexpr (kPairs) return ((ptrdiff_t{e} * pairs + c / 2) * 4 + s) * 2 + c % 2;
    return (ptrdiff_t{e} * cin + c) * 4 + s;
  };

  for (int td = 0; td < nD; ++td) {
    for (int th = 0; th < nH; ++th) {
      for (int tw = 0; tw < nW; ++tw) {
        // Each channel's tile, split into four 4x4x4 subtiles two columns apart.
        for (int c = 0; c < cin; ++c) {
          V tile[kTileSize];
          packTile(source.rowAt(c, 2 * td, 2 * th) + 8 * tw, source.size.d - 2 * td,
                   source.size.h - 2 * th, source.size.w - 8 * tw, source.slicePitch(), source.row,
                   tile, zero);
          for (int s = 0; s < 4; ++s) {
            V sub[kWinogradElements];
            for (int e = 0; e < kWinogradElements; ++e) {
              sub[e] = tile[(e / 16) * 64 + ((e / 4) % 4) * 16 + 2 * s + e % 4];
            }
            winogradInputTransform(sub);
            for (int e = 0; e < kWinogradElements; ++e) inputs[inputAt(e, c, s)] = sub[e];
          }
        }
        if constexpr (kPairs) {
          // An odd last pair is completed with zeros, which its zero kernels meet.
          if (cin % 2 != 0) {
            for (int e = 0; e < kWinogradElements; ++e) {
              for (int s = 0; s < 4; ++s) inputs[inputAt(e, cin, s)] = 0;
            }
          }
          for (int e = 0; e < kWinogradElements; ++e) {
            winogradPairProducts(u + ptrdiff_t{e} * pairs * 2 * outputs,
                                 inputs + ptrdiff_t{e} * pairs * 8, pairs, outputs, e, products);
          }
        } else {
          for (int e = 0; e < kWinogradElements; ++e) {
            for (int p = 0; p < blocks; ++p) {
              M sums[4][kChannelBlock] = {};
              const V* w = u + e * elementStride + ptrdiff_t{p} * kChannelBlock * cin;
              const V* x = inputs + ptrdiff_t{e} * cin * 4;
              for (int c = 0; c < cin; ++c) {
                for (int s = 0; s < 4; ++s) {
                  const M value = static_cast<M>(x[c * 4 + s]);
                  for (int k = 0; k < kChannelBlock; ++k) {
                    sums[s][k] += value * static_cast<M>(w[c * kChannelBlock + k]);
                  }
                }
              }
              for (int s = 0; s < 4; ++s) {
                std::copy_n(sums[s], kChannelBlock,
                            products + ((p * 4 + s) * kWinogradElements + e) * kChannelBlock);
              }
            }
          }
        }
        const int depth = std::min(2, out.size.d - 2 * td);
        const int rows = std::min(2, out.size.h - 2 * th);
        for (int p = 0; p < blocks; ++p) {
          const int lanes = std::min(kChannelBlock, g.outputChannels - p * kChannelBlock);
          for (int s = 0; 8 * tw + 2 * s < out.size.w && s < 4; ++s) {
            M block[kWinogradOutputs * kChannelBlock];
            const M* tile = products + (p * 4 + s) * kWinogradElements * kChannelBlock;
            if constexpr (std::is_same_v<M, int32_t>) {
              mf_QenN_Winograd3D_OutputTransform_S32(tile, block);
            } else {
              mf_QenN_Winograd3D_OutputTransform_FL(tile, block);
            }
            for (int d = 0; d < depth; ++d) {
              for (int h = 0; h < rows; ++h) {
                for (int w = 0; w < 2 && 8 * tw + 2 * s + w < out.size.w; ++w) {
                  for (int k = 0; k < lanes; ++k) {
                    const int channel = p * kChannelBlock + k;
                    const M sum = path.fromWinograd(block[(4 * d + 2 * h + w) * 4 + k], channel);
                    out.rowAt(channel, 2 * td + d, 2 * th + h)[8 * tw + 2 * s + w] =
                        path.finish(sum, channel);
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}

// ---- columns ---------------------------------------------------------------------------------

// Rows (input channel, kd, kh, kw) of output positions (od, oh, ow < the packed row length).
template <class T>
void buildColumns(const Volume<const T>& source, const Conv3DGeometry& g, QenN_PadType type,
                  T padValue, T* matrix) {
  const ptrdiff_t row = g.columnRow();
  const ptrdiff_t columns = ptrdiff_t{g.output.d} * g.output.h * row;
  T* to = matrix;
  for (int ic = 0; ic < g.inputChannels; ++ic) {
    for (int kd = 0; kd < g.kernel.d; ++kd) {
      for (int kh = 0; kh < g.kernel.h; ++kh) {
        for (int kw = 0; kw < g.kernel.w; ++kw, to += columns) {
          for (int od = 0; od < g.output.d; ++od) {
            const int z = borderIndex(od * g.stride.d - g.pads.d.before + kd * g.dilation.d,
                                      source.size.d, type);
            for (int oh = 0; oh < g.output.h; ++oh) {
              T* line = to + (od * g.output.h + oh) * row;
              const int y = borderIndex(oh * g.stride.h - g.pads.h.before + kh * g.dilation.h,
                                        source.size.h, type);
              if (z == kConstantBorder || y == kConstantBorder) {
                std::fill_n(line, row, padValue);
                continue;
              }
              const T* from = source.rowAt(ic, z, y);
              for (int ow = 0; ow < row; ++ow) {
                const int x = borderIndex(ow * g.stride.w - g.pads.w.before + kw * g.dilation.w,
                                          source.size.w, type);
                line[ow] = x == kConstantBorder ? padValue : from[x];
              }
            }
          }
        }
      }
    }
  }
}

// Float weights are [output][K]; 8-bit ones [block of 4 outputs][K][4].
template <class Path, bool Blocked>
void multiplyColumns(const Path& path, const typename Path::T* matrix, ptrdiff_t columns,
                     const Volume<typename Path::T>& out, const typename Path::W* weights,
                     const Conv3DGeometry& g, typename Path::T* panel) {
  using Acc = typename Path::Acc;
  constexpr int kPanel = 8;
  const int rows = g.inputChannels * g.taps();
  for (ptrdiff_t j = 0; j < columns; j += kPanel) {
    const int width = static_cast<int>(std::min<ptrdiff_t>(kPanel, columns - j));
    for (int r = 0; r < rows; ++r) {
      std::copy_n(matrix + r * columns + j, width, panel + r * kPanel);
      std::fill(panel + r * kPanel + width, panel + (r + 1) * kPanel, typename Path::T{});
    }
    for (int oc = 0; oc < g.outputChannels; oc += kChannelBlock) {
      const int lanes = std::min(kChannelBlock, g.outputChannels - oc);
      Acc sums[kChannelBlock][kPanel];
      for (int k = 0; k < kChannelBlock; ++k) {
        std::fill_n(sums[k], kPanel, k < lanes ? path.biasOf(oc + k) : Acc{});
      }
      for (int r = 0; r < rows; ++r) {
        const auto* x = panel + r * kPanel;
        for (int k = 0; k < lanes; ++k) {
          const Acc w = static_cast<Acc>(path.weight(
              Blocked ? weights[((ptrdiff_t{oc} / kChannelBlock * rows) + r) * kChannelBlock + k]
                      : weights[ptrdiff_t{oc + k} * rows + r]));
          for (int i = 0; i < kPanel; ++i) sums[k][i] += w * static_cast<Acc>(x[i]);
        }
      }
      for (int k = 0; k < lanes; ++k) {
        auto* to = out.rowAt(oc + k, 0, 0) + j;
        for (int i = 0; i < width; ++i) to[i] = path.finish(sums[k][i], oc + k);
      }
    }
  }
}

}  // namespace zephyl::nn::conv3d
