/*
 * Defines a float convolution function for each shape in the two shape lists, and the table that
 * pairs each shape with its function. A generated function passes its shape to convolve as a
 * template argument. That fills the slack behind each plane's pixels, then runs either the shape's
 * planned order of sums or the row kernels, which put their sums straight into the output rows.
 */
#include <algorithm>

#include "nn/cpukernels/conv/float_plans.h"
#include "nn/cpukernels/conv/row_kernel.h"

namespace zephyl::nn {
namespace {

template <FixedShape Shape>
void convolveInRows(const QenN_ConvKnlArgs_FL& args, const auto& bias) {
  const RowKernels<float> kernels = rowKernels<float, Shape, kTileChannels>();
  const Planes<const float> input{args.pfInpImgData, args.iInpImgChnl, args.iInpImgHgt,
                                  args.iInpImgWth,   args.iInpImgWth,  args.iInpImgPlane};
  Planes<float> output{args.pfOutImgData, args.iOutImgChnl, args.iOutImgHgt,
                       args.iOutImgWth,   args.iOutImgWth,  args.iOutImgPlane};
  // Under a filter of one column the windows of all rows follow each other, so planes too narrow
  // for a tile can be taken as one long row.
  if (kernels.shape.columns == 1 && kernels.shape.stride == 1 && input.width == output.width &&
      output.width < kTilePixels<float>) {
    // Four rows of 5 pixels become one row of 20: the window after the one at sample 4 starts at
    // sample 5, where row 1 begins. A negative height gives an empty row.
    output.width *= std::max(output.height, 0);
    output.height = 1;
  }
  forEachRowTask<kTileChannels>(
      kernels, input, output, args.pfKnlData,
      [&](RowKernel<float> kernel, RowTask<float>& task, int channel, int count, int y) {
        for (int c = 0; c < count; ++c) task.biases[c] = bias(channel + c);
        task.sums = output.row(channel, y);
        kernel(task);
      });
}

template <FixedShape Shape>
int32_t convolve(const QenN_ConvKnlArgs_FL& args) {
  const auto bias = [&](int channel) {
    return args.iBiasFlag == 1 ? args.pfBiasData[channel] : 0.0F;
  };
  const int pixels = std::max(args.iOutImgHgt, 0) * std::max(args.iOutImgWth, 0);
  // A plane may be longer than its pixels: 3 by 5 pixels in a plane of 16 leave index 15, which
  // takes the channel's bias, or zero without one.
  for (int c = 0; c < args.iOutImgChnl && pixels < args.iOutImgPlane; ++c) {
    float* plane = args.pfOutImgData + ptrdiff_t{c} * args.iOutImgPlane;
    std::fill(plane + pixels, plane + args.iOutImgPlane, bias(c));
  }
  // Shapes without a plan have index -1. The choice is made at compile time, so convolvePlanned is
  // never instantiated with that index.
  if constexpr (planned::plannedIndex(Shape) >= 0) {
    planned::convolvePlanned<planned::plannedIndex(Shape)>(args);
  } else {
    convolveInRows<Shape>(args, bias);
  }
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
  // Static storage keeps the returned span valid after the call.
  static constexpr FixedKernel<QenN_ConvKnlArgs_FL> kKernels[] = {
      ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_ROW) ZEPHYL_FLOAT_ONLY_CONV_SHAPES(ZEPHYL_ROW)};
  return kKernels;
}

}  // namespace zephyl::nn
