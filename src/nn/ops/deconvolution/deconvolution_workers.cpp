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
#include <utility>

#include "nn/cpukernels/conv/border.h"
#include "nn/cpukernels/planes.h"
#include "nn/ops/deconvolution/deconvolution_kernels.h"

namespace zephyl::nn {
namespace {

// Sums of 8-bit products wrap modulo 2^32.
using Sum = uint32_t;

// Both factors lie within -255 to 255 once their zero points are gone, so the int product is at
// most 65025 in magnitude and cannot overflow. The cast to unsigned is what makes the later
// additions wrap instead of being undefined.
constexpr Sum product(int32_t input, int32_t weight) { return static_cast<Sum>(input * weight); }

// The two overloads let one template serve both types. The float one rounds once per step, so its
// result depends on the order in which taps are added; changing a loop order below can change the
// last bits of a float result.
inline float multiplyAdd(float in, float weight, float sum) { return std::fma(in, weight, sum); }
inline Sum multiplyAdd(int32_t in, int32_t weight, Sum sum) { return sum + product(in, weight); }

// Output columns of one phase that a pass keeps on the stack.
constexpr int kScatterColumns = 256;

// The taps of one kernel row that land in phase P, kernel columns P, P + S, ..., all added in one
// pass over the phase's sums: column j takes row[j + reach - 1 - q] x kernelRow[S q + P].
template <int K, int S, int P, class Acc, class In>
void addPhase(const In* row, const In* kernelRow, int count, Acc* sums) {
  // For K = 3 and S = 2 the reach is 2. Phase 0 has two taps (kernel columns 0 and 2) and phase 1
  // has one (column 1). The row starts kReach - 1 pixels early, so row[j + 1] is the pixel at j
  // and row[j] the one before it: target column 2j gains in[j] x w0 + in[j - 1] x w2.
  constexpr int kReach = (K + S - 1) / S;
  constexpr int kTaps = (K - P + S - 1) / S;
  In taps[kTaps];
  for (int q = 0; q < kTaps; ++q) taps[q] = kernelRow[S * q + P];
  for (int j = 0; j < count; ++j) {
    Acc sum = sums[j];
    for (int q = 0; q < kTaps; ++q) sum = multiplyAdd(row[j + kReach - 1 - q], taps[q], sum);
    sums[j] = sum;
  }
}

// The scatter as seen from one target row r: column S j + p gains in[y][j - q] x w[ky][S q + p]
// for every kernel row ky with r = S y + ky. Each phase p is summed as a row of its own, so every
// product lands in a contiguous run; the phases are interleaved into the target once at the end.
//
// `source(ic, y, x0, x1, to)` copies a channel's input pixels x0 .. x1 - 1 (zero point taken
// away); `tap(ic, ky, kx)`
// the weight; `store(r, c0, phases, count)` writes the target columns from c0 on.
template <int K, int S, class Acc, class In, class Source, class Tap, class Store>
void scatterPlane(int inC, int inH, int inW, int fullH, Acc start, Source source, Tap tap,
                  Store store) {
  constexpr int kReach = (K + S - 1) / S;  // input pixels that meet one output column of a phase
  // Each phase gets the same number of columns, which can exceed what the target holds. With inW =
  // 5, K = 3 and S = 2 there are 6 per phase, 12 in all, while the full width is 11; the store
  // step drops the surplus.
  const int columns = inW + kReach - 1;
  Acc phases[S][kScatterColumns];
  // A pass fills count + kReach - 1 entries, so the buffer must grow with the reach as well as
  // with the stretch.
  In row[kScatterColumns + kReach];
  for (int r = 0; r < fullH; ++r) {
    for (int j0 = 0; j0 < columns; j0 += kScatterColumns) {
      const int count = std::min(kScatterColumns, columns - j0);
      // The start value goes in once per stretch, before any channel or kernel row is added, so
      // the bias is counted a single time per target value.
      for (auto& phase : phases) std::fill_n(phase, count, start);
      // Starting at r % S and stepping by S visits just the kernel rows for which r - ky divides
      // evenly. With S = 2 and K = 3, target row 4 takes ky = 0 from input row 2 and ky = 2 from
      // input row 1, while row 5 takes ky = 1 from input row 2.
      for (int ky = r % S; ky < K; ky += S) {
        const int y = (r - ky) / S;
        // Target rows near the top and bottom meet fewer input rows. With 5 input rows, K = 3 and
        // S = 2, row 0 skips ky = 2 (y = -1) and row 10 skips ky = 0 (y = 5). A row that no input
        // reaches is still stored, holding the start value.
        if (y < 0 || y >= inH) continue;
        for (int ic = 0; ic < inC; ++ic) {
          // Pixels j0 - kReach + 1 .. j0 + count - 1, zeros past either edge.
          const int first = j0 - kReach + 1;
          // With 5 input pixels, K = 3 and S = 2, the first stretch has first = -1, low = 0 and
          // high = 5, so the row becomes one zero, the five pixels and one zero: 7 entries for 6
          // columns. The zeros let addPhase run without an edge test.
          const int low = std::max(first, 0);
          const int high = std::max(std::min(j0 + count, inW), low);
          std::fill(row, row + (low - first), In{0});
          source(ic, y, low, high, row + (low - first));
          std::fill(row + (high - first), row + count + kReach - 1, In{0});
          In kernelRow[K];
          for (int kx = 0; kx < K; ++kx) kernelRow[kx] = tap(ic, ky, kx);
          // Expands to one addPhase call per phase, so each has its tap count fixed at compile
          // time. The calls write separate rows of phases and do not depend on each other's order.
          [&]<int... P>(std::integer_sequence<int, P...>) {
            (addPhase<K, S, P, Acc>(row, kernelRow, count, phases[P]), ...);
          }
          (std::make_integer_sequence<int, S>{});
        }
      }
      // Storing waits until all channels and kernel rows are summed, because the 8-bit conversion
      // must see the finished sum.
      store(r, j0, phases, count);
    }
  }
}

template <int S, class Acc, class Out, class Convert>
void interleave(const Acc (&phases)[S][kScatterColumns], int count, int firstColumn, int width,
                Out* row, Convert convert) {
  // Counts the groups of S columns that fit entirely within the width, so the main loop needs no
  // bound check per column. For width 11, S = 2 and 6 columns per phase, 5 groups fill columns 0
  // to 9.
  const int whole = std::min(count, (width - firstColumn) / S);
  for (int j = 0; j < whole; ++j) {
    for (int p = 0; p < S; ++p) row[firstColumn + S * j + p] = convert(phases[p][j]);
  }
  // Writes the partial group at the right edge. In the same example column 10 comes from phase 0,
  // entry 5, and the unused entry of phase 1 is left out.
  for (int c = firstColumn + S * whole; c < std::min(width, firstColumn + S * count); ++c) {
    row[c] = convert(phases[(c - firstColumn) % S][(c - firstColumn) / S]);
  }
}

// Binds the float layout to scatterPlane: dense rows of inW and fullW floats, and for each output
// channel a block of inC x K x K weights.
template <int K, int S>
void scatterFloat(const QenN_DeConvKnlParam_FL& p) {
  const int fullH = static_cast<int>(p.fullH);
  const int fullW = static_cast<int>(p.fullW);
  const int inW = static_cast<int>(p.inW);
  for (int oc = 0; oc < p.outC; ++oc) {
    float* plane = p.output + ptrdiff_t{oc} * p.outPlane;
    // The flag is tested before the pointer is used, so bias may be unset when the flag is not 1.
    const float start = p.biasFlag == 1 ? p.bias[oc] : 0.0F;
    const float* weights = p.weights + ptrdiff_t{oc} * p.inC * K * K;
    scatterPlane<K, S, float, float>(
        p.inC, static_cast<int>(p.inH), inW, fullH, start,
        [&](int ic, int y, int x0, int x1, float* to) {
          const float* in = p.input + ptrdiff_t{ic} * p.inPlane + ptrdiff_t{y} * inW;
          std::copy(in + x0, in + x1, to);
        },
        [&](int ic, int ky, int kx) { return weights[(ic * K + ky) * K + kx]; },
        [&](int r, int j0, const auto& phases, int count) {
          // A stretch that begins at phase column j0 begins at target column S x j0, since every
          // phase column stands for S target columns.
          interleave<S>(phases, count, S * j0, fullW, plane + ptrdiff_t{r} * fullW,
                        [](float v) { return v; });
        });
    // Gives the gap behind the plane the start value too. The plane stride must be at least fullH
    // x fullW, or the range would run backwards.
    std::fill(plane + ptrdiff_t{fullH} * fullW, plane + p.outPlane, start);
  }
}

template <int K, int S>
int32_t scatterByte(const QenN_DeConvKnlParam_Qua& p) {
  const Requantizer requantizer{p.multiplier, p.shift, p.outputZeroPoint};
  for (int oc = 0; oc < p.outC; ++oc) {
    uint8_t* plane = p.output + ptrdiff_t{oc} * p.outPlane;
    // Here the null pointer decides whether there is a bias; biasFlag is not read. The signed bias
    // becomes its value modulo 2^32, which fits the wrapping sums.
    const Sum bias = p.bias != nullptr ? static_cast<Sum>(p.bias[oc]) : 0;
    const uint8_t* weights = p.weights + ptrdiff_t{oc} * p.inC * K * K;
    scatterPlane<K, S, Sum, int32_t>(
        p.inC, p.inH, p.inW, p.fullH, bias,
        [&](int ic, int y, int x0, int x1, int32_t* to) {
          const uint8_t* in = p.input + ptrdiff_t{ic} * p.inPlane + ptrdiff_t{y} * p.inPitch;
          // Taking the zero point away here means that the zeros scatterPlane puts past the edges
          // act like zero-point pixels and add nothing.
          for (int x = x0; x < x1; ++x) *to++ = int32_t{in[x]} - p.inputZeroPoint;
        },
        [&](int ic, int ky, int kx) {
          return int32_t{weights[(ic * K + ky) * K + kx]} - p.weightZeroPoint;
        },
        [&](int r, int j0, const auto& phases, int count) {
          // The wrapped sum is read back as a signed value and requantized once per byte. Bytes
          // between fullW and the pitch are left as they were.
          interleave<S>(phases, count, S * j0, p.fullW, plane + ptrdiff_t{r} * p.outPitch,
                        [&](Sum v) { return requantizer(static_cast<int32_t>(v)); });
        });
  }
  return 0;
}

// Adds straight into the target plane, channel by channel, instead of using stack sums as the
// 8-bit worker does; no conversion is needed at the end.
template <int K>
void gatherFloat(const QenN_DeConvKnlParam_FL& p) {
  constexpr int kBorder = deconvBorder(K);
  const Planes<const float> input{
      p.input, p.inC, static_cast<int>(p.inH), static_cast<int>(p.inW), p.inW, p.inPlane};
  const Pads pads{kBorder, kBorder, kBorder, kBorder};
  // Works out the layout of the copy in scratch. The same plane stride is handed to the border
  // routine below, so that what it writes is where bordered.row() reads.
  const Planes<float> bordered =
      borderedPlanes(p.scratch, input, pads, 1, kDeconvBorderedFloatPlane);
  const QenN_MakeBorderParam_FL border{p.input,
                                       p.inC,
                                       static_cast<int32_t>(p.inH),
                                       static_cast<int32_t>(p.inW),
                                       p.inPlane,
                                       0,
                                       kBorder,
                                       kBorder,
                                       kBorder,
                                       kBorder,
                                       0.0F,
                                       static_cast<int32_t>(bordered.planeStride),
                                       p.scratch};
  // The border must exist before any row is summed. On failure the worker has no return value to
  // report it with, so it logs and leaves the target untouched.
  if (mf_QenN_MakeBorder3D_Neon_FL(&border) != 0) {
    QENN_ERROR("[ERROR] mf_QenN_MakeBorder3D_Neon_FL in deconv%dx%ds1_Neon_FL", K, K);
    return;
  }

  const int width = static_cast<int>(p.fullW);
  for (int oc = 0; oc < p.outC; ++oc) {
    float* plane = p.output + ptrdiff_t{oc} * p.outPlane;
    // Covers the whole plane stride, gap included, and has to come before the sums, which build on
    // it.
    std::fill_n(plane, p.outPlane, p.biasFlag == 1 ? p.bias[oc] : 0.0F);
    for (uint32_t y = 0; y < p.fullH; ++y) {
      float* out = plane + ptrdiff_t{y} * width;
      for (int ic = 0; ic < p.inC; ++ic) {
        const float* weights = p.weights + (ptrdiff_t{oc} * p.inC + ic) * K * K;
        for (int dy = 0; dy < K; ++dy) {
          // At the full size the last read meets the last bordered row: with 5 input rows and K =
          // 3 there are 7 target rows, the highest index is 6 + 2 = 8, and the copy has 9 rows.
          const float* in = bordered.row(ic, static_cast<int>(y) + dy);
          // The kernel row turned round; all its taps in one pass over the target row.
          float taps[K];
          // For K = 3, dy = 0 and dx = 0 this picks weight 8, the last one. Target column 0 then
          // reads bordered columns 0 to 2, of which just column 2 is real input, and multiplies it
          // by kernel column 0, as a scatter would.
          for (int dx = 0; dx < K; ++dx) taps[dx] = weights[(K - 1 - dy) * K + K - 1 - dx];
          for (int x = 0; x < width; ++x) {
            float sum = out[x];
            for (int dx = 0; dx < K; ++dx) sum = multiplyAdd(in[x + dx], taps[dx], sum);
            out[x] = sum;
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
  // Rows are aligned but planes are not, which keeps the plane stride at pitch x height, the
  // stride the border routine assumes. For inW = 5 and K = 3 the bordered width is 9 and the pitch
  // 16.
  const Planes<uint8_t> bordered =
      borderedPlanes(p.bordered, input, pads, kDeconvBorderedByteRow, 1);
  // The border is filled with the input zero point, so it turns into 0 when the zero point is
  // subtracted below and adds nothing to the sums.
  const QenN_MakeBorderParam_Qua border{p.input,
                                        p.inC,
                                        p.inH,
                                        p.inW,
                                        p.inPitch,
                                        p.bordered,
                                        p.inC,
                                        bordered.height,
                                        bordered.width,
                                        static_cast<int32_t>(bordered.rowStride),
                                        kBorder,
                                        kBorder,
                                        p.inputZeroPoint,
                                        0};
  if (const int32_t made = mf_QenN_MakeBorder3D_neon_qua(&border); made != 0) {
    return QENN_FAIL(made, "[ERROR] mf_QenN_MakeBorder3D_neon_qua in deconv%dx%ds1.", K, K);
  }

  // Rows are summed a stretch of columns at a time, on the stack.
  const Requantizer requantizer{p.multiplier, p.shift, p.outputZeroPoint};
  Sum sums[kScatterColumns];
  int32_t row[kScatterColumns + K - 1];
  for (int oc = 0; oc < p.outC; ++oc) {
    const uint8_t* weights = p.weights + ptrdiff_t{oc} * p.inC * K * K;
    const Sum bias = p.bias != nullptr ? static_cast<Sum>(p.bias[oc]) : 0;
    uint8_t* plane = p.output + ptrdiff_t{oc} * p.outPlane;
    for (int y = 0; y < p.fullH; ++y) {
      // A target 600 columns wide is summed in stretches of 256, 256 and 88. Each stretch reads K
      // - 1 bordered columns beyond its own count, so neighbouring stretches overlap in what they
      // read but not in what they write.
      for (int x0 = 0; x0 < p.fullW; x0 += kScatterColumns) {
        const int count = std::min(kScatterColumns, p.fullW - x0);
        std::fill_n(sums, count, bias);
        for (int ic = 0; ic < p.inC; ++ic) {
          for (int dy = 0; dy < K; ++dy) {
            const uint8_t* in = bordered.row(ic, y + dy) + x0;
            for (int x = 0; x < count + K - 1; ++x) row[x] = int32_t{in[x]} - p.inputZeroPoint;
            int32_t taps[K];
            for (int dx = 0; dx < K; ++dx) {
              // The same half turn as in the float worker, with the weight zero point taken away
              // before the product.
              taps[dx] =
                  int32_t{weights[(ic * K + K - 1 - dy) * K + K - 1 - dx]} - p.weightZeroPoint;
            }
            for (int x = 0; x < count; ++x) {
              Sum sum = sums[x];
              for (int dx = 0; dx < K; ++dx) sum = multiplyAdd(row[x + dx], taps[dx], sum);
              sums[x] = sum;
            }
          }
        }
        uint8_t* out = plane + ptrdiff_t{y} * p.outPitch + x0;
        for (int x = 0; x < count; ++x) out[x] = requantizer(static_cast<int32_t>(sums[x]));
      }
    }
  }
  return 0;
}

template <int K, int S>
void floatWorker(const QenN_DeConvKnlParam_FL* param) {
  // Decided at compile time, so each shape instantiates one of the two templates.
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

// Returns a pointer into the caller's table, which therefore has to outlive the call; both callers
// pass a static one.
template <class Worker>
const Worker* findWorker(std::span<const Worker> workers, int kernelH, int kernelW, int strideH,
                         int strideW, int dilationH, int dilationW) {
  // The tables hold one kernel size and one stride per row, so a shape that differs between the
  // axes, or is dilated, must be turned away before the search.
  if (kernelH != kernelW || strideH != strideW || dilationH != 1 || dilationW != 1) return nullptr;
  for (const Worker& worker : workers) {
    if (worker.kernel == kernelH && worker.stride == strideH) return &worker;
  }
  return nullptr;
}

}  // namespace

int32_t mf_QenN_MakeBorder3D_neon_qua(const QenN_MakeBorderParam_Qua* param) {
  const QenN_MakeBorderParam_Qua& p = *param;
  if (p.destinationC != p.sourceC) {
    return QENN_FAIL(-1, "Error: The number of channel of input is not equal to the output's.");
  }
  // Equal sizes mean no border, and then nothing is copied: the destination keeps its old bytes
  // and the caller has to go on with the source.
  if ((p.destinationH == p.sourceH && p.destinationW == p.sourceW) || p.sourceC < 1) return 0;
  // The bottom and right borders are what remains: 5 source rows at padTop 2 in 9 destination rows
  // leave 2 below. A source that does not fit makes one of them negative.
  const Pads pads{p.padTop, p.padLeft, p.destinationH - p.padTop - p.sourceH,
                  p.destinationW - p.padLeft - p.sourceW};
  if (anyNegative(pads)) return static_cast<int32_t>(Result::kBadArgument);
  // Both plane strides are computed from pitch and height, so the caller's planes must lie exactly
  // that far apart.
  const Planes<const uint8_t> source{p.source,      p.sourceC,
                                     p.sourceH,     p.sourceW,
                                     p.sourcePitch, ptrdiff_t{p.sourcePitch} * p.sourceH};
  const Planes<uint8_t> destination{
      p.destination,  p.destinationC,     p.destinationH,
      p.destinationW, p.destinationPitch, ptrdiff_t{p.destinationPitch} * p.destinationH};
  if (p.borderType == 0) {
    return static_cast<int32_t>(
        mf_QenN_Neon_MakeBorder_Run_U8(source, pads, p.padByte, destination));
  } else if (p.borderType == 1) {
    for (int c = 0; c < p.sourceC; ++c) {
      for (int r = 0; r < p.destinationH; ++r) {
        // Clamping repeats the edge: with padTop 2, rows 0 and 1 both read source row 0. Columns
        // are clamped the same way, so a corner takes the corner byte.
        const uint8_t* from = source.row(c, std::clamp(r - p.padTop, 0, p.sourceH - 1));
        uint8_t* to = destination.row(c, r);
        for (int x = 0; x < p.destinationW; ++x)
          to[x] = from[std::clamp(x - p.padLeft, 0, p.sourceW - 1)];
      }
    }
  }
  return 0;
}

// Runs the same instantiation as mf_QenN_DeConv3x3s1_Neon_FL, which the macro below also defines.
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
// Both names in the choice must be declared for each row, even though one is taken. The 8x8 row
// relies on its separate declaration in the header.
#define ZEPHYL_ROW(K, S)                                        \
  {K, S,                                                        \
   (K == 3 && S == 1) ? mf_QenN_DeConv3x3s1_Neon_assembly_FL_64 \
                      : mf_QenN_DeConv##K##x##K##s##S##_Neon_FL},
  // Static storage keeps the returned pointer valid after the call.
  static constexpr DeconvFloatWorker kWorkers[] = {ZEPHYL_DECONV_SHAPES(ZEPHYL_ROW)
                                                       ZEPHYL_FLOAT_ONLY_DECONV_SHAPES(ZEPHYL_ROW)};
#undef ZEPHYL_ROW
  return findWorker<DeconvFloatWorker>(kWorkers, kernelH, kernelW, strideH, strideW, dilationH,
                                       dilationW);
}

const DeconvByteWorker* findDeconvByteWorker(int kernelH, int kernelW, int strideH, int strideW,
                                             int dilationH, int dilationW) {
// Without the float-only shape, an 8x8 kernel of stride 8 yields null here while the float search
// finds a worker.
#define ZEPHYL_ROW(K, S) {K, S, mf_QenN_DeConv##K##x##K##s##S##_Neon_Quant},
  static constexpr DeconvByteWorker kWorkers[] = {ZEPHYL_DECONV_SHAPES(ZEPHYL_ROW)};
#undef ZEPHYL_ROW
  return findWorker<DeconvByteWorker>(kWorkers, kernelH, kernelW, strideH, strideW, dilationH,
                                      dilationW);
}

}  // namespace zephyl::nn
