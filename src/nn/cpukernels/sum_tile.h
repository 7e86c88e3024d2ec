// The register tile at the heart of every convolution kernel, and the vector loads that feed it.
//
// Lanes are neighbouring output pixels. Float samples are summed as floats with fused
// multiply-adds; 8- and 16-bit samples are widened and summed in 32 bits, with wrap-around.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imgcore/simd.h"

// Sums only stay in registers when every loop over them disappears.
#define ZEPHYL_UNROLLED _Pragma("GCC unroll 32")
#define ZEPHYL_INLINE_LAMBDA __attribute__((always_inline))

namespace zephyl::nn {

// Sums in one vector: 4 with NEON, 8 with AVX2.
constexpr int kSumLanes = kLanes<float>;

// Output channels that share each loaded input vector.
constexpr int kTileChannels = 4;

// Pixels of a tile. Four channels by 24 floats, with the inputs and one weight, fill the 16
// registers of AVX2 and the 32 of NEON; integer products need a spare register.
template <class Sum>
constexpr int kTilePixels = std::is_floating_point_v<Sum> ? 24 : 16;

template <class Sample>
using SumOf = std::conditional_t<std::is_floating_point_v<Sample>, float, int32_t>;

// Lane i receives samples[i * Stride + Phase]. Reads the first Stride * lanes samples.
template <int Stride = 1, int Phase = 0, class D, class Sample>
HWY_INLINE hn::Vec<D> loadSamples(D d, const Sample* samples) {
  static_assert(Stride >= 1 && Stride <= 4 && Phase < Stride);
  const hn::Rebind<Sample, D> narrow;
  hn::Vec<decltype(narrow)> phases[Stride];
  if constexpr (Stride == 1 || hn::MaxLanes(D()) == 1) {
    phases[Phase] = hn::LoadU(narrow, samples + Phase);
  } else if constexpr (Stride == 2) {
    hn::LoadInterleaved2(narrow, samples, phases[0], phases[1]);
  } else if constexpr (Stride == 3) {
    hn::LoadInterleaved3(narrow, samples, phases[0], phases[1], phases[2]);
  } else {
    hn::LoadInterleaved4(narrow, samples, phases[0], phases[1], phases[2], phases[3]);
  }
  if constexpr (std::is_same_v<Sample, hn::TFromD<D>>) {
    return phases[Phase];
  } else {
    return hn::PromoteTo(d, phases[Phase]);
  }
}

// Lane i receives window[i * Stride + Column]: what column `Column` of a filter meets in
// neighbouring windows of `Span` columns. Reads nothing beyond the last window if Span >= Stride.
template <int Stride, int Span, int Column, class D, class Sample>
HWY_INLINE hn::Vec<D> loadWindowColumn(D d, const Sample* window) {
  constexpr int kWholeGroups = Column - Column % Stride;
  constexpr int kStart =
      Span >= Stride && kWholeGroups + Stride > Span ? Span - Stride : kWholeGroups;
  return loadSamples<Stride, Column - kStart>(d, window + kStart);
}

// Calls body(std::integral_constant<int, i>) for i from 0 to Count - 1.
template <int Count, class Body>
HWY_INLINE void forEachIndex(Body body) {
  [&]<int... Index>(std::integer_sequence<int, Index...>) ZEPHYL_INLINE_LAMBDA {
    (body(std::integral_constant<int, Index>()), ...);
  }
  (std::make_integer_sequence<int, Count>());
}

// A tile fills all 16 registers of AVX2, and only in the order written. Left alone, the compiler
// postpones multiply-adds and repeats loads, which halves the speed.
template <class Vector>
HWY_INLINE void holdInRegister([[maybe_unused]] Vector& vector) {
#if HWY_ARCH_X86
  asm volatile("" : "+x"(vector.raw));
#endif
}

// Hides a loop's trip count. The compiler would unroll a short loop over filter rows and keep the
// loads that the rows share in the registers of the sums.
HWY_INLINE int opaque(int count) {
  asm("" : "+r"(count));
  return count;
}

// sum + input * weight: fused for floats, wrapping for integers.
template <class Vector>
HWY_INLINE Vector multiplyAdd(Vector input, Vector weight, Vector sum) {
  if constexpr (std::is_floating_point_v<hn::TFromV<Vector>>) {
    return hn::MulAdd(input, weight, sum);
  } else {
    return hn::Add(hn::Mul(input, weight), sum);
  }
}

// The running sums of `Channels` output channels over `Vectors` vectors of pixels.
template <class D, int Channels, int Vectors>
struct SumTile {
  using Vector = hn::Vec<D>;

  // start(channel) is the value that the channel's sums begin with.
  template <class Start>
  HWY_INLINE explicit SumTile(Start start) {
    ZEPHYL_UNROLLED
    for (int c = 0; c < Channels; ++c) {
      const Vector first = hn::Set(D(), start(c));
      ZEPHYL_UNROLLED
      for (int v = 0; v < Vectors; ++v) sums[c][v] = first;
    }
  }

  // One filter tap: sums[channel][vector] += input(vector) * tap(channel).
  template <class Input, class Tap>
  HWY_INLINE void add(Input input, Tap tap) {
    Vector inputs[Vectors];
    ZEPHYL_UNROLLED
    for (int v = 0; v < Vectors; ++v) {
      inputs[v] = input(v);
      if constexpr (Channels > 1) holdInRegister(inputs[v]);
    }
    ZEPHYL_UNROLLED
    for (int c = 0; c < Channels; ++c) {
      const Vector weight = hn::Set(D(), tap(c));
      ZEPHYL_UNROLLED
      for (int v = 0; v < Vectors; ++v) {
        sums[c][v] = multiplyAdd(inputs[v], weight, sums[c][v]);
        if constexpr (Channels > 1) holdInRegister(sums[c][v]);
      }
    }
  }

  // Writes each channel's vectors side by side, the channels `channelStride` elements apart.
  HWY_INLINE void store(hn::TFromD<D>* destination, ptrdiff_t channelStride) const {
    ZEPHYL_UNROLLED
    for (int c = 0; c < Channels; ++c) {
      ZEPHYL_UNROLLED
      for (int v = 0; v < Vectors; ++v) {
        hn::StoreU(sums[c][v], D(), destination + c * channelStride + v * hn::MaxLanes(D()));
      }
    }
  }

  Vector sums[Channels][Vectors];
};

}  // namespace zephyl::nn
