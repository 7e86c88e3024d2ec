// The fixed-shape deconvolution workers, from two templates.
//
// Scatter (strides 2, 4 and 8): each input row adds its products into the kernel's rows of the
// target. Along a row the taps of one stride's width land in neighbouring columns, so a pixel's
// taps are stored as one interleaved group, which the compiler turns into vector stores.
//
// Gather (stride 1): a transposed convolution of stride 1 is a correlation with the kernel turned
// 180 degrees over the input bordered by kernel - 1, so each target row is a sum of whole shifted
// rows and needs no test for the edge.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "nn/cpukernels/conv/border.h"
#include "nn/ops/deconvolution/deconvolution_kernels.h"

namespace zephyl::nn {
namespace {

// Sums of 8-bit products wrap modulo 2^32.
using Sum = uint32_t;

constexpr Sum product(int32_t input, int32_t weight) { return static_cast<Sum>(input * weight); }

// Adds value x taps[p] to row[S x + p] for every pixel x and p below `count`.
template <int S>
void scatterRow(const float* in, int width, const float* taps, int count, float* row) {
  if (count == S) {
    for (int x = 0; x < width; ++x) {
      for (int p = 0; p < S; ++p) row[S * x + p] = std::fma(in[x], taps[p], row[S * x + p]);
    }
    return;
  }
  for (int p = 0; p < count; ++p) {
    for (int x = 0; x < width; ++x) row[S * x + p] = std::fma(in[x], taps[p], row[S * x + p]);
  }
}

template <int S>
void scatterRow(const int32_t* in, int width, const int32_t* taps, int count, Sum* row) {
  if (count == S) {
    for (int x = 0; x < width; ++x) {
      for (int p = 0; p < S; ++p) row[S * x + p] += product(in[x], taps[p]);
    }
    return;
  }
  for (int p = 0; p < count; ++p) {
    for (int x = 0; x < width; ++x) row[S * x + p] += product(in[x], taps[p]);
  }
}

// One input row of one input channel into the K target rows from `target` on (pitch `pitch`).
// The kernel row's taps are taken a stride's width at a time.
template <int K, int S, class In, class Acc>
void scatterKernel(const In* in, int width, const In* weights, Acc* target, ptrdiff_t pitch) {
  for (int ky = 0; ky < K; ++ky) {
    for (int q = 0; q * S < K; ++q) {
      scatterRow<S>(in, width, weights + ky * K + q * S, std::min(S, K - q * S),
                    target + ky * pitch + q * S);
    }
  }
}

template <int K, int S>
void scatterFloat(const QenN_DeConvKnlParam_FL& p) {
  const int inW = static_cast<int>(p.inW);
  for (int oc = 0; oc < p.outC; ++oc) {
    float* plane = p.output + ptrdiff_t{oc} * p.outPlane;
    std::fill_n(plane, p.outPlane, p.biasFlag == 1 ? p.bias[oc] : 0.0F);
    // Rows of the target stay in the cache while every input channel adds to them.
    for (uint32_t y = 0; y < p.inH; ++y) {
      float* rows = plane + ptrdiff_t{S} * y * p.fullW;
      for (int ic = 0; ic < p.inC; ++ic) {
        scatterKernel<K, S>(p.input + ptrdiff_t{ic} * p.inPlane + ptrdiff_t{y} * inW, inW,
                            p.weights + (ptrdiff_t{oc} * p.inC + ic) * K * K, rows, p.fullW);
      }
    }
  }
}

// The weights of one output channel of the group, less their zero point.
template <int K>
void tapsOf(const QenN_DeConvKnlParam_Qua& p, int oc, int32_t* taps) {
  const uint8_t* weights = p.weights + ptrdiff_t{oc} * p.inC * K * K;
  for (int i = 0; i < p.inC * K * K; ++i) taps[i] = int32_t{weights[i]} - p.weightZeroPoint;
}

void requantizePlane(const QenN_DeConvKnlParam_Qua& p, int oc, const Sum* sums) {
  const Requantizer requantizer{p.multiplier, p.shift, p.outputZeroPoint};
  const Sum bias = p.bias != nullptr ? static_cast<Sum>(p.bias[oc]) : 0;
  uint8_t* plane = p.output + ptrdiff_t{oc} * p.outPlane;
  for (int r = 0; r < p.fullH; ++r) {
    for (int c = 0; c < p.fullW; ++c) {
      const Sum sum = sums[ptrdiff_t{r} * p.outPitch + c] + bias;
      plane[ptrdiff_t{r} * p.outPitch + c] = requantizer(static_cast<int32_t>(sum));
    }
  }
}

template <int K, int S>
int32_t scatterByte(const QenN_DeConvKnlParam_Qua& p) {
  std::vector<int32_t> taps(static_cast<size_t>(std::max(p.inC, 0)) * K * K);
  std::vector<int32_t> row(static_cast<size_t>(std::max(p.inW, 0)));
  auto* sums = reinterpret_cast<Sum*>(p.accumulators);
  for (int oc = 0; oc < p.outC; ++oc) {
    tapsOf<K>(p, oc, taps.data());
    std::fill_n(sums, p.outPlane, Sum{0});
    for (int y = 0; y < p.inH; ++y) {
      Sum* rows = sums + ptrdiff_t{S} * y * p.outPitch;
      for (int ic = 0; ic < p.inC; ++ic) {
        const uint8_t* in = p.input + ptrdiff_t{ic} * p.inPlane + ptrdiff_t{y} * p.inPitch;
        for (int x = 0; x < p.inW; ++x) row[x] = int32_t{in[x]} - p.inputZeroPoint;
        scatterKernel<K, S>(row.data(), p.inW, taps.data() + ptrdiff_t{ic} * K * K, rows,
                            p.outPitch);
      }
    }
    requantizePlane(p, oc, sums);
  }
  return 0;
}

template <int K>
void gatherFloat(const QenN_DeConvKnlParam_FL& p) {
  constexpr int kBorder = deconvBorder(K);
  const Planes<const float> input{
      p.input, p.inC, static_cast<int>(p.inH), static_cast<int>(p.inW), p.inW, p.inPlane};
  const Pads pads{kBorder, kBorder, kBorder, kBorder};
  Planes<float> bordered = borderedPlanes(p.scratch, input, pads, 1, 4);
  if (mf_QenN_Neon_MakeBorder_Run_FL(input, pads, bordered) != Result::kOk) return;

  const int width = static_cast<int>(p.fullW);
  for (int oc = 0; oc < p.outC; ++oc) {
    float* plane = p.output + ptrdiff_t{oc} * p.outPlane;
    std::fill_n(plane, p.outPlane, p.biasFlag == 1 ? p.bias[oc] : 0.0F);
    for (uint32_t y = 0; y < p.fullH; ++y) {
      float* out = plane + ptrdiff_t{y} * width;
      for (int ic = 0; ic < p.inC; ++ic) {
        const float* weights = p.weights + (ptrdiff_t{oc} * p.inC + ic) * K * K;
        for (int dy = 0; dy < K; ++dy) {
          const float* in = bordered.row(ic, static_cast<int>(y) + dy);
          for (int dx = 0; dx < K; ++dx) {
            const float tap = weights[(K - 1 - dy) * K + K - 1 - dx];
            for (int x = 0; x < width; ++x) out[x] = std::fma(in[x + dx], tap, out[x]);
          }
        }
      }
    }
  }
}

template <int K>
int32_t gatherByte(const QenN_DeConvKnlParam_Qua& p) {
  constexpr int kBorder = deconvBorder(K);
  const Planes<const uint8_t> input{p.input, p.inC, p.inH, p.inW, p.inPitch, p.inPlane};
  const Pads pads{kBorder, kBorder, kBorder, kBorder};
  Planes<uint8_t> bordered = borderedPlanes(p.bordered, input, pads, 8, 1);
  if (const Result made = mf_QenN_Neon_MakeBorder_Run_U8(input, pads, p.inputZeroPoint, bordered);
      made != Result::kOk) {
    return QENN_FAIL(static_cast<int32_t>(made),
                     "[ERROR] mf_QenN_MakeBorder3D_neon_qua in deconv%dx%ds1.", K, K);
  }

  std::vector<int32_t> taps(static_cast<size_t>(std::max(p.inC, 0)) * K * K);
  std::vector<int32_t> row(static_cast<size_t>(std::max(bordered.width, 0)));
  auto* sums = reinterpret_cast<Sum*>(p.accumulators);
  for (int oc = 0; oc < p.outC; ++oc) {
    tapsOf<K>(p, oc, taps.data());
    std::fill_n(sums, p.outPlane, Sum{0});
    for (int y = 0; y < p.fullH; ++y) {
      Sum* out = sums + ptrdiff_t{y} * p.outPitch;
      for (int ic = 0; ic < p.inC; ++ic) {
        const int32_t* weights = taps.data() + ptrdiff_t{ic} * K * K;
        for (int dy = 0; dy < K; ++dy) {
          const uint8_t* in = bordered.row(ic, y + dy);
          for (int x = 0; x < bordered.width; ++x) row[x] = int32_t{in[x]} - p.inputZeroPoint;
          for (int dx = 0; dx < K; ++dx) {
            const int32_t tap = weights[(K - 1 - dy) * K + K - 1 - dx];
            for (int x = 0; x < p.fullW; ++x) out[x] += product(row[x + dx], tap);
          }
        }
      }
    }
    requantizePlane(p, oc, sums);
  }
  return 0;
}

template <int K, int S>
void floatWorker(const QenN_DeConvKnlParam_FL* param) {
  if constexpr (S == 1) {
    gatherFloat<K>(*param);
  } else {
    scatterFloat<K, S>(*param);
  }
}

template <int K, int S>
int32_t byteWorker(const QenN_DeConvKnlParam_Qua* param) {
  if constexpr (S == 1) {
    return gatherByte<K>(*param);
  } else {
    return scatterByte<K, S>(*param);
  }
}

template <class Worker>
const Worker* findWorker(std::span<const Worker> workers, int kernelH, int kernelW, int strideH,
                         int strideW, int dilationH, int dilationW) {
  if (kernelH != kernelW || strideH != strideW || dilationH != 1 || dilationW != 1) return nullptr;
  for (const Worker& worker : workers) {
    if (worker.kernel == kernelH && worker.stride == strideH) return &worker;
  }
  return nullptr;
}

}  // namespace

void mf_QenN_DeConv3x3s1_Neon_assembly_FL_64(const QenN_DeConvKnlParam_FL* param) {
  floatWorker<3, 1>(param);
}

#define ZEPHYL_DEFINE_DECONV(K, S)                                                           \
  void mf_QenN_DeConv##K##x##K##s##S##_Neon_FL(const QenN_DeConvKnlParam_FL* param) {        \
    floatWorker<K, S>(param);                                                                \
  }                                                                                          \
  int32_t mf_QenN_DeConv##K##x##K##s##S##_Neon_Quant(const QenN_DeConvKnlParam_Qua* param) { \
    return byteWorker<K, S>(param);                                                          \
  }
ZEPHYL_DECONV_SHAPES(ZEPHYL_DEFINE_DECONV)
#undef ZEPHYL_DEFINE_DECONV

void mf_QenN_DeConv8x8s8_Neon_FL(const QenN_DeConvKnlParam_FL* param) { floatWorker<8, 8>(param); }

const DeconvFloatWorker* findDeconvFloatWorker(int kernelH, int kernelW, int strideH, int strideW,
                                               int dilationH, int dilationW) {
#define ZEPHYL_ROW(K, S)                                        \
  {K, S,                                                        \
   (K == 3 && S == 1) ? mf_QenN_DeConv3x3s1_Neon_assembly_FL_64 \
                      : mf_QenN_DeConv##K##x##K##s##S##_Neon_FL},
  static constexpr DeconvFloatWorker kWorkers[] = {ZEPHYL_DECONV_SHAPES(ZEPHYL_ROW)
                                                       ZEPHYL_FLOAT_ONLY_DECONV_SHAPES(ZEPHYL_ROW)};
#undef ZEPHYL_ROW
  return findWorker<DeconvFloatWorker>(kWorkers, kernelH, kernelW, strideH, strideW, dilationH,
                                       dilationW);
}

const DeconvByteWorker* findDeconvByteWorker(int kernelH, int kernelW, int strideH, int strideW,
                                             int dilationH, int dilationW) {
#define ZEPHYL_ROW(K, S) {K, S, mf_QenN_DeConv##K##x##K##s##S##_Neon_Quant},
  static constexpr DeconvByteWorker kWorkers[] = {ZEPHYL_DECONV_SHAPES(ZEPHYL_ROW)};
#undef ZEPHYL_ROW
  return findWorker<DeconvByteWorker>(kWorkers, kernelH, kernelW, strideH, strideW, dilationH,
                                      dilationW);
}

}  // namespace zephyl::nn
