// The register-blocked code behind the fixed-shape kernels that sum each output in one chain over
// all its taps (the 8-bit ones, and the float depthwise, 1-D and pointwise ones): one output row
// of a few channels. The square float kernels keep orders of their own (sum_plan.h).
#pragma once

#include <algorithm>
#include <array>

#include "nn/cpukernels/conv/fixed_kernels.h"
#include "nn/cpukernels/planes.h"
#include "nn/cpukernels/quantized.h"
#include "nn/cpukernels/sum_tile.h"

namespace zephyl::nn {

template <class Sample>
struct RowTask {
  using Sum = SumOf<Sample>;

  Planes<const Sample> input;  // begins at the row's first window
  const Sample* filters;       // of the first output channel; the others follow
  Sum* sums;                   // receives `width` sums for each output channel
  ptrdiff_t sumsStride;
  int width;
  std::array<Sum, kTileChannels> biases{};
  std::array<int32_t, kTileChannels> weightZeroPoints{};

  Sum tap(int channel, Sample weight) const {
    if constexpr (std::is_floating_point_v<Sample>) {
      return weight;
    } else {
      return quantizedTap(weight, weightZeroPoints[channel]);
    }
  }
};

template <class Sample>
using RowKernel = void (*)(const RowTask<Sample>& task);

// The sums of `Vectors` vectors of pixels from column x on stay in registers over all taps. Not
// inlined: within the loop over a row's tiles the compiler would keep the channels' biases in
// registers from one tile to the next, and four channels of 24 floats would then go to the stack.
template <FixedShape Shape, int Channels, int Vectors, class D, class Sample>
HWY_NOINLINE void sumTile(D d, const RowTask<Sample>& task, int x) {
  constexpr int kVectorPixels = hn::MaxLanes(D());
  constexpr int kSpan = effectiveKernel(Shape.columns, Shape.dilation);
  const ptrdiff_t filterSize = ptrdiff_t{task.input.channels} * Shape.rows * Shape.columns;
  const Sample* weights = task.filters;

  SumTile<D, Channels, Vectors> tile([&](int c) { return task.biases[c]; });
  for (int i = 0; i < task.input.channels; ++i) {
    for (int ky = 0; ky < opaque(Shape.rows); ++ky, weights += Shape.columns) {
      const Sample* windows = task.input.row(i, ky * Shape.dilation) + x * Shape.stride;
      forEachIndex<Shape.columns>([&](auto kx) ZEPHYL_INLINE_LAMBDA {
        constexpr int kColumn = kx * Shape.dilation;
        tile.add(
            [&](int v) ZEPHYL_INLINE_LAMBDA {
              return loadWindowColumn<Shape.stride, kSpan, kColumn>(
                  d, windows + v * kVectorPixels * Shape.stride);
            },
            [&](int c) ZEPHYL_INLINE_LAMBDA { return task.tap(c, weights[c * filterSize + kx]); });
      });
    }
  }
  tile.store(task.sums + x, task.sumsStride);
}

// Covers the columns from `first` to `end`, at least one tile of them. The last tile moves left to
// end with the row; computing a few sums twice is cheaper than a narrower tile.
template <FixedShape Shape, int Channels, int Vectors, class D, class Sample>
HWY_NOINLINE void sumTiles(D d, const RowTask<Sample> task, int first, int end) {
  constexpr int kPixels = Vectors * hn::MaxLanes(D());
  for (int x = first; x < end; x += kPixels) {
    sumTile<Shape, Channels, Vectors>(d, task, std::min(x, end - kPixels));
  }
}

template <class Sample, FixedShape Shape, int Channels>
void sumRow(const RowTask<Sample>& task) {
  using Sum = SumOf<Sample>;
  // Fewer channels leave registers for more pixels.
  constexpr int kPixels = Channels == kTileChannels ? kTilePixels<Sum> : 32;
  // A filter narrower than its stride would have vector loads pass the row's last window.
  const int vectorEnd = Shape.columns < Shape.stride ? task.width - 1 : task.width;

  int done = 0;
  if (vectorEnd >= kPixels) {
    sumTiles<Shape, Channels, kPixels / kSumLanes>(hn::ScalableTag<Sum>(), task, 0, vectorEnd);
    done = vectorEnd;
  } else if (vectorEnd >= kSumLanes) {
    sumTiles<Shape, Channels, 1>(hn::ScalableTag<Sum>(), task, 0, vectorEnd);
    done = vectorEnd;
  }
  if (done < task.width)
    sumTiles<Shape, Channels, 1>(hn::CappedTag<Sum, 1>(), task, done, task.width);
}

// What the loops over rows and channels need of one shape.
template <class Sample>
struct RowKernels {
  FixedShape shape;
  RowKernel<Sample> single;
  RowKernel<Sample> block;  // null for depthwise shapes
};

template <class Sample, FixedShape Shape, int BlockChannels>
constexpr RowKernels<Sample> rowKernels() {
  RowKernels<Sample> kernels{Shape, sumRow<Sample, Shape, 1>, nullptr};
  if constexpr (Shape.family == ConvFamily::kConv)
    kernels.block = sumRow<Sample, Shape, BlockChannels>;
  return kernels;
}

// Calls visit(rowKernel, task, firstChannel, channelCount, y) for pieces that cover the output; the
// task lacks only its sums and channel parameters. Rows come first, so that the input rows in use
// stay cached for all output channels.
template <int BlockChannels, class Sample, class Visit>
void forEachRowTask(const RowKernels<Sample>& kernels, const Planes<const Sample>& input,
                    const Planes<Sample>& output, const Sample* weights, Visit visit) {
  const FixedShape& shape = kernels.shape;
  const bool depthwise = shape.family == ConvFamily::kConvDw;
  const int inputs = depthwise ? 1 : input.channels;
  const auto run = [&](RowKernel<Sample> kernel, int channel, int count, int y) {
    RowTask<Sample> task{input, weights + ptrdiff_t{channel} * inputs * shape.rows * shape.columns,
                         nullptr, output.planeStride, output.width};
    task.input.data = input.row(depthwise ? channel : 0, y * shape.stride);
    task.input.channels = inputs;
    visit(kernel, task, channel, count, y);
  };

  if (depthwise) {
    for (int channel = 0; channel < output.channels; ++channel) {
      for (int y = 0; y < output.height; ++y) run(kernels.single, channel, 1, y);
    }
    return;
  }
  const int blocked = alignDown(output.channels, BlockChannels);
  for (int y = 0; y < output.height; ++y) {
    for (int c = 0; c < blocked; c += BlockChannels) run(kernels.block, c, BlockChannels, y);
    for (int c = blocked; c < output.channels; ++c) run(kernels.single, c, 1, y);
  }
}

}  // namespace zephyl::nn
