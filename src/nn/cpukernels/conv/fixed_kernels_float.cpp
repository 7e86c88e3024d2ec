#include <algorithm>

#include "nn/cpukernels/conv/row_kernel.h"

namespace zephyl::nn {
namespace {

// Filters whose windows tile the row without overlap (as many columns as the stride, 2 to 4)
// would load every tap with a strided gather, once for each block of output channels. Instead the
// windows of one output row are split into one dense row per filter tap, (input channel, filter
// row, filter column) in the weights' order, and a 1 x 1 kernel sums over those rows: the same
// multiply-adds in the same order, so the same sums to the bit, with plain loads.
template <FixedShape Shape>
constexpr bool splitsIntoTapRows() {
  return Shape.family == ConvFamily::kConv && Shape.dilation == 1 && Shape.stride >= 2 &&
         Shape.stride <= 4 && Shape.columns == Shape.stride;
}

// The staged tap rows live on the stack: at most this many floats of one output row at a time.
constexpr int kTapRowFloats = 12288;

constexpr FixedShape kTapRowShape{ConvFamily::kConv, 1, 1, 1, 1};

// Tap rows of the windows from output column `first` on, `count` of them, into rows of `count`.
template <FixedShape Shape>
void stageTapRows(const Planes<const float>& input, int y, int first, int count, float* staged) {
  constexpr int kTaps = Shape.columns;
  for (int i = 0; i < input.channels; ++i) {
    for (int ky = 0; ky < Shape.rows; ++ky) {
      const float* row = input.row(i, y * Shape.stride + ky) + ptrdiff_t{first} * Shape.stride;
      float* rows[kTaps];
      for (int kx = 0; kx < kTaps; ++kx) rows[kx] = staged + kx * count;
      staged += kTaps * count;
      forEachVector<float>(count, [&](auto d, int x) ZEPHYL_INLINE_LAMBDA {
        forEachIndex<kTaps>([&](auto kx) ZEPHYL_INLINE_LAMBDA {
          hn::StoreU(loadSamples<kTaps, decltype(kx)::value>(d, row + x * kTaps), d, rows[kx] + x);
        });
      });
    }
  }
}

// Whole rows when they fit, else pieces of whole tiles; false when not even one tile fits, or
// when there are no taps at all, whose sums are the biases alone.
template <FixedShape Shape>
bool convolveTapRows(const Planes<const float>& input, const Planes<float>& output,
                     const float* weights, const auto& bias) {
  const int tapRows = input.channels * Shape.rows * Shape.columns;
  if (tapRows < 1) return false;
  if (output.width < 1) return true;
  int piece = output.width;
  if (ptrdiff_t{tapRows} * piece > kTapRowFloats) {
    piece = kTapRowFloats / tapRows / kTilePixels<float> * kTilePixels<float>;
    if (piece < 1) return false;
  }
  const RowKernels<float> kernels = rowKernels<float, kTapRowShape, kTileChannels>();
  alignas(64) float staged[kTapRowFloats];
  const int blocked = alignDown(output.channels, kTileChannels);
  for (int y = 0; y < output.height; ++y) {
    for (int first = 0; first < output.width; first += piece) {
      // The last piece moves left to end with the row, as a row kernel's last tile does.
      const int count = std::min(piece, output.width);
      const int start = std::min(first, output.width - count);
      stageTapRows<Shape>(input, y, start, count, staged);
      RowTask<float> task{
          {staged, tapRows, 1, count, count, count}, weights, nullptr, output.planeStride, count};
      for (int c = 0; c < output.channels; ++c) {
        const bool block = c < blocked;
        const int channels = block ? kTileChannels : 1;
        task.filters = weights + ptrdiff_t{c} * tapRows;
        task.sums = output.row(c, y) + start;
        for (int k = 0; k < channels; ++k) task.biases[k] = bias(c + k);
        (block ? kernels.block : kernels.single)(task);
        c += channels - 1;
      }
    }
  }
  return true;
}

template <FixedShape Shape>
int32_t convolve(const QenN_ConvKnlArgs_FL& args) {
  const RowKernels<float> kernels = rowKernels<float, Shape, kTileChannels>();
  const Planes<const float> input{args.pfInpImgData, args.iInpImgChnl, args.iInpImgHgt,
                                  args.iInpImgWth,   args.iInpImgWth,  args.iInpImgPlane};
  Planes<float> output{args.pfOutImgData, args.iOutImgChnl, args.iOutImgHgt,
                       args.iOutImgWth,   args.iOutImgWth,  args.iOutImgPlane};
  const auto bias = [&](int channel) {
    return args.iBiasFlag == 1 ? args.pfBiasData[channel] : 0.0F;
  };

  const int pixels = std::max(output.height, 0) * std::max(output.width, 0);
  for (int c = 0; c < output.channels && pixels < output.planeStride; ++c) {
    std::fill(output.row(c, 0) + pixels, output.row(c + 1, 0), bias(c));
  }

  // Under a filter of one column the windows of all rows follow each other, so planes too narrow
  // for a tile can be taken as one long row.
  if (kernels.shape.columns == 1 && kernels.shape.stride == 1 && input.width == output.width &&
      output.width < kTilePixels<float>) {
    output.height = 1;
    output.width = pixels;
  }
  if constexpr (splitsIntoTapRows<Shape>()) {
    if (convolveTapRows<Shape>(input, output, args.pfKnlData, bias)) return 0;
  }

  forEachRowTask<kTileChannels>(
      kernels, input, output, args.pfKnlData,
      [&](RowKernel<float> kernel, RowTask<float>& task, int channel, int count, int y) {
        for (int c = 0; c < count; ++c) task.biases[c] = bias(channel + c);
        task.sums = output.row(channel, y);
        kernel(task);
      });
  return 0;
}

}  // namespace

#define ZEPHYL_DEFINE(family, ...)                                                           \
  int32_t ZEPHYL_FIXED_CONV_NAME(family, __VA_ARGS__, FL)(const QenN_ConvKnlArgs_FL* args) { \
    constexpr FixedShape kShape{ConvFamily::k##family, __VA_ARGS__};                         \
    return convolve<kShape>(*args);                                                          \
  }
ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_DEFINE)
ZEPHYL_FLOAT_ONLY_CONV_SHAPES(ZEPHYL_DEFINE)

#define ZEPHYL_ROW(family, ...) \
  {{ConvFamily::k##family, __VA_ARGS__}, ZEPHYL_FIXED_CONV_NAME(family, __VA_ARGS__, FL)},

std::span<const FixedKernel<QenN_ConvKnlArgs_FL>> fixedFloatKernels() {
  static constexpr FixedKernel<QenN_ConvKnlArgs_FL> kKernels[] = {
      ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_ROW) ZEPHYL_FLOAT_ONLY_CONV_SHAPES(ZEPHYL_ROW)};
  return kKernels;
}

}  // namespace zephyl::nn
