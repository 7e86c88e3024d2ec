// Lee's factorisation: a DCT is one of half the length over the sums of mirrored samples, and
// another over their scaled differences. Each vector lane is a column.
#include "tilefusion/dct.h"

#include <array>
#include <cmath>
#include <numbers>

#include "imgcore/simd.h"

namespace zephyl {
namespace {

constexpr int kSide = 16;
constexpr hn::CappedTag<float, kSide> kColumns;
constexpr int kColumnStep = hn::MaxLanes(kColumns);
using Columns = hn::Vec<decltype(kColumns)>;

// Entry N / 2 + n is 1 / (2 cos(pi (2n + 1) / 2N)), for the lengths N from 2 to 16.
const std::array<float, kSide> kSecants = [] {
  std::array<float, kSide> secants = {};
  for (int half = 1; half < kSide; half *= 2) {
    for (int n = 0; n < half; ++n) {
      secants[half + n] =
          static_cast<float>(0.5 / std::cos(std::numbers::pi * (2 * n + 1) / (4 * half)));
    }
  }
  return secants;
}();

// Leaves coefficient k as the sum of x[n] cos(pi (2n + 1) k / 2N), unscaled. The halves are copied
// out first, so x can be overwritten, and a length of 1 is its own transform.
template <int N>
HWY_INLINE void forward(Columns* x) {
  if constexpr (N > 1) {
    constexpr int kHalf = N / 2;
    Columns even[kHalf], odd[kHalf];
    for (int n = 0; n < kHalf; ++n) {
      even[n] = x[n] + x[N - 1 - n];
      odd[n] = (x[n] - x[N - 1 - n]) * hn::Set(kColumns, kSecants[kHalf + n]);
    }
    forward<kHalf>(even);
    forward<kHalf>(odd);
    for (int k = 0; k < kHalf; ++k) {
      x[2 * k] = even[k];
      // For the last one, the term past the end is zero: with N = 4, x[1] = odd[0] + odd[1] and
      // x[3] = odd[1].
      x[2 * k + 1] = k + 1 < kHalf ? odd[k] + odd[k + 1] : odd[k];
    }
  }
}

// The transpose of `forward`.
template <int N>
HWY_INLINE void inverse(Columns* x) {
  if constexpr (N > 1) {
    constexpr int kHalf = N / 2;
    Columns even[kHalf], odd[kHalf];
    for (int k = 0; k < kHalf; ++k) {
      even[k] = x[2 * k];
      // odd[k] went into outputs 2k + 1 and 2k - 1 on the way forward, so here it collects from
      // both; for k = 0 there is just x[1].
      odd[k] = k > 0 ? x[2 * k + 1] + x[2 * k - 1] : x[1];
    }
    inverse<kHalf>(even);
    inverse<kHalf>(odd);
    for (int n = 0; n < kHalf; ++n) {
      const Columns difference = odd[n] * hn::Set(kColumns, kSecants[kHalf + n]);
      x[n] = even[n] + difference;
      x[N - 1 - n] = even[n] - difference;
    }
  }
}

// Makes the matrix orthonormal, so that its transpose is its inverse: sixteen ones sum to 16 and
// come out as 4, which keeps their energy of 16.
Columns orthonormalScale(int k) {
  return hn::Set(kColumns, k == 0 ? 0.25f : std::numbers::sqrt2_v<float> / 4);
}

// In squares of 4 x 4, into another block.
void transpose(const float* from, float* to) {
  constexpr hn::Full128<float> kFour;
  for (int y = 0; y < kSide; y += 4) {
    for (int x = 0; x < kSide; x += 4) {
      const auto row = [&](int i) { return hn::LoadU(kFour, from + (y + i) * kSide + x); };
      const auto put = [&](int i, auto column) {
        hn::StoreU(column, kFour, to + (x + i) * kSide + y);
      };
      // With rows a, b, c, d this gives a0 c0 a1 c1 and b0 d0 b1 d1, whose lower halves interleave
      // to a0 b0 c0 d0, the first column.
      const auto left02 = hn::InterleaveLower(kFour, row(0), row(2));
      const auto left13 = hn::InterleaveLower(kFour, row(1), row(3));
      const auto right02 = hn::InterleaveUpper(kFour, row(0), row(2));
      const auto right13 = hn::InterleaveUpper(kFour, row(1), row(3));
      put(0, hn::InterleaveLower(kFour, left02, left13));
      put(1, hn::InterleaveUpper(kFour, left02, left13));
      put(2, hn::InterleaveLower(kFour, right02, right13));
      put(3, hn::InterleaveUpper(kFour, right02, right13));
    }
  }
}

void bothWays(void (*columns)(const float*, float*), float* block) {
  HWY_ALIGN float half[kSide * kSide];
  columns(block, half);
  // The second pass then works along the original rows, so vertical frequency u and horizontal v
  // end at row v, column u. Run on that, the inverse ends upright. The transpose needs the
  // separate buffer, as it would otherwise overwrite samples it has yet to read.
  transpose(half, block);
  columns(block, block);
}

}  // namespace

void SorvaneDct16(const float* source, float* destination) {
  for (int column = 0; column < kSide; column += kColumnStep) {
    Columns x[kSide];
    // All 16 rows are loaded before any is stored, which is what lets source and destination
    // coincide.
    for (int n = 0; n < kSide; ++n) x[n] = hn::LoadU(kColumns, source + n * kSide + column);
    forward<kSide>(x);
    for (int k = 0; k < kSide; ++k)
      hn::StoreU(x[k] * orthonormalScale(k), kColumns, destination + k * kSide + column);
  }
}

void SorvaneIdct16(const float* source, float* destination) {
  for (int column = 0; column < kSide; column += kColumnStep) {
    Columns x[kSide];
    for (int k = 0; k < kSide; ++k)
      x[k] = hn::LoadU(kColumns, source + k * kSide + column) * orthonormalScale(k);
    inverse<kSide>(x);
    for (int n = 0; n < kSide; ++n) hn::StoreU(x[n], kColumns, destination + n * kSide + column);
  }
}

void forwardDct16x16(float* block) { bothWays(SorvaneDct16, block); }
void inverseDct16x16(float* block) { bothWays(SorvaneIdct16, block); }

}  // namespace zephyl
