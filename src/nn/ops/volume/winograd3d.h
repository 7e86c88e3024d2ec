// The transforms of the 2x2x2-output, 3x3x3-kernel Winograd convolution: 4x4x4 input tiles,
// element e = 16 d + 4 h + w of a tile, output o = 4 d + 2 h + w of a block.
#pragma once

#include <array>
#include <cstdint>

namespace zephyl::nn {

inline constexpr int kWinogradElements = 64;
inline constexpr int kWinogradOutputs = 8;
inline constexpr int kWinogradLanes = 4;

// One axis of B^T: rows (1 0 -1 0), (0 1 1 0), (0 -1 1 0), (0 1 0 -1).
template <class T>
constexpr std::array<T, 4> inputAxis(T x0, T x1, T x2, T x3) {
  return {static_cast<T>(x0 - x2), static_cast<T>(x1 + x2), static_cast<T>(x2 - x1),
          static_cast<T>(x1 - x3)};
}

// One axis of A^T: rows (1 1 1 0), (0 1 -1 -1).
template <class T>
constexpr std::array<T, 2> outputAxis(T m0, T m1, T m2, T m3) {
  return {static_cast<T>(m0 + m1 + m2), static_cast<T>(m1 - m2 - m3)};
}

// B^T along W, H and D of one 4x4x4 tile, in place.
template <class T>
void winogradInputTransform(T (&tile)[kWinogradElements]) {
  for (int step : {1, 4, 16}) {
    for (int a = 0; a < 16; ++a) {
      // The 16 lines along the axis: their first element.
      const int base = step == 1 ? a * 4 : (step == 4 ? (a / 4) * 16 + a % 4 : a);
      const auto line =
          inputAxis(tile[base], tile[base + step], tile[base + 2 * step], tile[base + 3 * step]);
      for (int i = 0; i < 4; ++i) tile[base + i * step] = line[static_cast<size_t>(i)];
    }
  }
}

// A^T along W, H and D of 64 vectors of four lanes into 8 such vectors. U is the arithmetic type:
// unsigned for integers, whose sums may wrap.
template <class T, class U = T>
void winogradOutputTransform(const T* input, T* output) {
  U wide[2][4][4][kWinogradLanes];  // [w out][h][d] after the first axis
  U high[2][2][4][kWinogradLanes];  // [w][h out][d]
  for (int d = 0; d < 4; ++d) {
    for (int h = 0; h < 4; ++h) {
      const T* m = input + (16 * d + 4 * h) * kWinogradLanes;
      for (int k = 0; k < kWinogradLanes; ++k) {
        const auto o = outputAxis<U>(static_cast<U>(m[k]), static_cast<U>(m[4 + k]),
                                     static_cast<U>(m[8 + k]), static_cast<U>(m[12 + k]));
        wide[0][h][d][k] = o[0];
        wide[1][h][d][k] = o[1];
      }
    }
  }
  for (int w = 0; w < 2; ++w) {
    for (int d = 0; d < 4; ++d) {
      for (int k = 0; k < kWinogradLanes; ++k) {
        const auto o =
            outputAxis<U>(wide[w][0][d][k], wide[w][1][d][k], wide[w][2][d][k], wide[w][3][d][k]);
        high[w][0][d][k] = o[0];
        high[w][1][d][k] = o[1];
      }
    }
  }
  for (int w = 0; w < 2; ++w) {
    for (int h = 0; h < 2; ++h) {
      for (int k = 0; k < kWinogradLanes; ++k) {
        const auto o =
            outputAxis<U>(high[w][h][0][k], high[w][h][1][k], high[w][h][2][k], high[w][h][3][k]);
        output[(0 + 2 * h + w) * kWinogradLanes + k] = static_cast<T>(o[0]);
        output[(4 + 2 * h + w) * kWinogradLanes + k] = static_cast<T>(o[1]);
      }
    }
  }
}

inline void mf_QenN_Winograd3D_OutputTransform_FL(const float* input, float* output) {
  winogradOutputTransform<float>(input, output);
}

// Wrapping 32-bit sums, as the weights' producer expects.
inline void mf_QenN_Winograd3D_OutputTransform_S32(const int32_t* input, int32_t* output) {
  winogradOutputTransform<int32_t, uint32_t>(input, output);
}

// G along each axis of a 3x3x3 kernel, scaled by `scale` per axis: G is (1 0 0), (1/2 1/2 1/2),
// (1/2 -1/2 1/2), (0 0 1). A scale of 2 makes it integral; the three axes then give 8.
inline std::array<double, kWinogradElements> winogradKernelTransform(const double (&kernel)[27],
                                                                     double scale = 1.0) {
  const double g[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
  std::array<double, kWinogradElements> result{};
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0.0;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k)
              sum += g[a][i] * g[b][j] * g[c][k] * kernel[9 * i + 3 * j + k];
          }
        }
        result[static_cast<size_t>(16 * a + 4 * b + c)] = sum * scale * scale * scale;
      }
    }
  }
  return result;
}

}  // namespace zephyl::nn
