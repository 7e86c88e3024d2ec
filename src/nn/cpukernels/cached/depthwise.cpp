// Cached depthwise 3x3 kernels. A few padded rows of one channel slide through the cache buffer,
// so small pads cost no copy of the image.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "nn/cpukernels/cached/cached_call.h"

namespace zephyl::nn {
namespace {

constexpr int kKernelSize = 3;
constexpr int kWidestWindowPad = 2;

// Output rows of a float stride-1 step of 16 pixels. Their sums, the nine taps and the loaded
// inputs stay in registers: two rows fill the 16 of AVX2, where four spill and run slower; NEON's
// 32 hold four, which load each window row for more of them.
constexpr int kFloatRowsPerPass = HWY_ARCH_X86 ? 2 : 4;

// `Rows` consecutive padded rows of one channel. The last step of a row may load up to 2 * Pixels
// samples past it, which the cache rules allow for; they reach no output column.
template <class Call, int Rows, int Pixels>
class RowWindow {
 public:
  using Sample = typename Call::Sample;

  explicit RowWindow(const Call& call) : call_(call) {
    constexpr int kAlignment = std::is_same_v<Sample, float> ? 4 : 8;
    const int pitch = alignUp(call.pads.left + call.input.width + call.pads.right, kAlignment);
    auto* buffers = static_cast<Sample*>(call.cache);
    std::fill_n(buffers, Rows * pitch + 2 * Pixels, call.fill);
    for (int i = 0; i < Rows; ++i) rows_[i] = buffers + i * pitch;
  }

  void start(int channel) {
    channel_ = channel;
    nextRow_ = -call_.pads.top;
    advance(Rows);
  }

  // The buffers of the rows that leave take the rows that enter; their pad columns never change.
  void advance(int count) {
    std::rotate(rows_.begin(), rows_.begin() + count, rows_.end());
    for (int i = Rows - count; i < Rows; ++i, ++nextRow_) {
      Sample* samples = rows_[i] + call_.pads.left;
      if (nextRow_ >= 0 && nextRow_ < call_.input.height) {
        std::copy_n(call_.input.row(channel_, nextRow_), call_.input.width, samples);
      } else {
        std::fill_n(samples, call_.input.width, call_.fill);
      }
    }
  }

  const std::array<Sample*, Rows>& rows() const { return rows_; }

 private:
  const Call& call_;
  std::array<Sample*, Rows> rows_{};
  int channel_ = 0;
  int nextRow_ = 0;
};

// One float output from the columns of its window, each summed down from a plain product: the
// outputs past the last whole group of four take this form, which fixes how their bits round.
template <int Stride, class WindowRows>
float sumByColumns(const WindowRows& window, int row, int column, const float* weights,
                   float bias) {
  float columns[kKernelSize];
  for (int j = 0; j < kKernelSize; ++j) {
    const int x = column * Stride + j;
    const float top = window[row * Stride][x] * weights[j];
    const float middle = std::fma(window[row * Stride + 1][x], weights[kKernelSize + j], top);
    columns[j] = std::fma(window[row * Stride + 2][x], weights[2 * kKernelSize + j], middle);
  }
  if constexpr (Stride == 1) return (columns[0] + columns[1]) + (columns[2] + bias);
  return (columns[1] + bias) + (columns[0] + columns[2]);
}

// Output rows y to y + Rows - 1 of one channel, as far as they exist.
template <int Stride, int Rows, int Pixels, class Call, class WindowRows>
void convolveRows(const Call call, const WindowRows window, int channel, int y) {
  using Sample = typename Call::Sample;
  using Sum = typename Call::Sum;
  static_assert(Pixels % kSumLanes == 0);
  constexpr int kVectorsPerStep = Pixels / kSumLanes;
  constexpr int kWindowRows = (Rows - 1) * Stride + kKernelSize;
  using Vector = typename Call::Vector;
  const typename Call::Tag d;
  const Sum bias = call.bias(channel);
  Vector taps[kKernelSize * kKernelSize];
  ZEPHYL_UNROLLED
  for (int t = 0; t < kKernelSize * kKernelSize; ++t) {
    taps[t] = hn::Set(d, call.tap(call.weights[channel * kKernelSize * kKernelSize + t]));
  }
  // An 8-bit row stride may reach far past the window; stop at the step that ends the real columns.
  const int paddedWidth = call.pads.left + call.input.width + call.pads.right;
  const int width =
      std::min(call.output.width, alignUp((paddedWidth - kKernelSize) / Stride + 1, Pixels));
  constexpr size_t kStepBytes = Rows * Pixels * sizeof(Sample);
  const int nextRow = (y + Rows - 1) * Stride + kKernelSize - call.pads.top;
  const Sample* nextInput = call.input.row(channel, std::min(nextRow, call.input.height - 1));
  const int rows = std::min(Rows, call.output.height - y);
  constexpr bool kFloatSums = std::is_floating_point_v<Sum>;
  constexpr bool kSplitColumns = kFloatSums && Stride == 2;
  const int wholeGroups = width / 4 * 4;
  const Sample* weights = call.weights + channel * kKernelSize * kKernelSize;

  for (int x = 0; x < width; x += Pixels) {
    // What the next pass copies and writes, a share in each step.
    prefetch(nextInput, x * Rows * Stride * Stride * sizeof(Sample), kStepBytes * Stride * Stride);
    prefetch(call.output.row(channel, y),
             (Rows * call.output.rowStride + x * Rows) * sizeof(Sample), kStepBytes);
    // Each window row is loaded once for each filter column and serves every output row that it
    // reaches. An output row still takes its taps in the order of the filter, rows and then
    // columns, since its window rows come in from the top.
    Vector sums[Rows * kVectorsPerStep];
    ZEPHYL_UNROLLED
    for (Vector& sum : sums) sum = hn::Set(d, bias);
    // Float sums at stride 2 keep the left filter column with the bias and the other six taps
    // apart, from a plain product, until the end.
    Vector others[kSplitColumns ? Rows * kVectorsPerStep : 1];
    forEachIndex<kWindowRows * kKernelSize>([&](auto step) ZEPHYL_INLINE_LAMBDA {
      constexpr int kWindowRow = step / kKernelSize;
      constexpr int kColumn = step % kKernelSize;
      Vector inputs[kVectorsPerStep];
      ZEPHYL_UNROLLED
      for (int v = 0; v < kVectorsPerStep; ++v) {
        inputs[v] = loadWindowColumn<Stride, kKernelSize, kColumn>(
            d, window[kWindowRow] + (x + v * kSumLanes) * Stride);
        holdInRegister(inputs[v]);
      }
      forEachIndex<Rows>([&](auto r) ZEPHYL_INLINE_LAMBDA {
        constexpr int kRow = kWindowRow - r * Stride;
        if constexpr (kRow >= 0 && kRow < kKernelSize) {
          const Vector tap = taps[kRow * kKernelSize + kColumn];
          ZEPHYL_UNROLLED
          for (int v = 0; v < kVectorsPerStep; ++v) {
            if constexpr (!kSplitColumns || kColumn == 0) {
              Vector& sum = sums[r * kVectorsPerStep + v];
              sum = multiplyAdd(inputs[v], tap, sum);
            } else if constexpr (kRow == 0 && kColumn == 1) {
              others[r * kVectorsPerStep + v] = hn::Mul(inputs[v], tap);
            } else {
              Vector& other = others[r * kVectorsPerStep + v];
              other = multiplyAdd(inputs[v], tap, other);
            }
          }
        }
      });
    });
    if constexpr (kSplitColumns) {
      ZEPHYL_UNROLLED
      for (int i = 0; i < Rows * kVectorsPerStep; ++i) sums[i] = hn::Add(sums[i], others[i]);
    }
    if constexpr (kFloatSums) {
      if (x + Pixels > wholeGroups) [[unlikely]] {
        for (int r = 0; r < rows; ++r) {
          float values[Pixels];
          ZEPHYL_UNROLLED
          for (int v = 0; v < kVectorsPerStep; ++v) {
            hn::StoreU(sums[r * kVectorsPerStep + v], d, values + v * kSumLanes);
          }
          for (int column = std::max(x, wholeGroups); column < std::min(x + Pixels, width);
               ++column) {
            values[column - x] = sumByColumns<Stride>(window, r, column, weights, bias);
          }
          ZEPHYL_UNROLLED
          for (int v = 0; v < kVectorsPerStep; ++v) {
            sums[r * kVectorsPerStep + v] = hn::LoadU(d, values + v * kSumLanes);
          }
        }
      }
    }
    ZEPHYL_UNROLLED
    for (int r = 0; r < Rows; ++r) {
      if (r >= rows) break;
      call.template finish<kVectorsPerStep>(sums + r * kVectorsPerStep, channel,
                                            call.output.row(channel, y + r) + x, width - x);
    }
  }
}

template <int Stride, int RowsPerPass, int Pixels, class Call>
void convolveDepthwise(const Call& call) {
  RowWindow<Call, (RowsPerPass - 1) * Stride + kKernelSize, Pixels> window(call);
  for (int channel = 0; channel < call.output.channels; ++channel) {
    window.start(channel);
    for (int y = 0; y < call.output.height; y += RowsPerPass) {
      if (y > 0) window.advance(RowsPerPass * Stride);
      convolveRows<Stride, RowsPerPass, Pixels>(call, window.rows(), channel, y);
    }
  }
}

FloatCall depthwiseCall(QenN_ConvCachedArgs* args) {
  if (widestPad(FloatCall(*args).pads) > kWidestWindowPad) mf_QenN_ConvCached_MakeBorder_FL(args);
  FloatCall call(*args);
  // Unlike that of the other kernels, this relu lets infinity through.
  if (call.activation == Activation::kRelu) call.ceiling = std::numeric_limits<float>::infinity();
  return call;
}

QuantizedCall depthwiseCall(QenN_ConvCachedU8Args* args) {
  if (widestPad(QuantizedCall(*args).pads) > kWidestWindowPad)
    mf_QenN_ConvCachedMakeBorder_U8(args);
  return QuantizedCall(*args);
}

}  // namespace

void mf_QenN_ConvCachedDw3x3S1_Neon_FL(QenN_ConvCachedArgs* args) {
  convolveDepthwise<1, kFloatRowsPerPass, 16>(depthwiseCall(args));
}

void mf_QenN_ConvCachedDw3x3S2_Neon_FL(QenN_ConvCachedArgs* args) {
  FloatCall call = depthwiseCall(args);
  if (args->iBiasTerm != 1) call.biases = nullptr;
  convolveDepthwise<2, 1, 8>(call);
}

void mf_QenN_ConvCachedDw3x3S1_Neon_U8(QenN_ConvCachedU8Args* args) {
  convolveDepthwise<1, 6, 8>(depthwiseCall(args));
}

void mf_QenN_ConvCachedDw3x3S2_Neon_U8(QenN_ConvCachedU8Args* args) {
  convolveDepthwise<2, 2, 8>(depthwiseCall(args));
}

}  // namespace zephyl::nn
