/*
 * Defines the byte convolutions for the shapes of the common list, and the table that pairs each
 * shape with its function. They share one convolve body and differ only in the row kernels handed
 * to it. For each row task the kernel leaves 32-bit sums in an accumulator buffer, and a second
 * step requantizes them into the output rows, channel by channel.
 */
#include <algorithm>

#include "nn/cpukernels/conv/row_kernel.h"

namespace zephyl::nn {
namespace {

// Depthwise calls bring no accumulator planes: their sums pass through the stack in pieces.
constexpr int kDepthwisePiece = 256;

int32_t convolve(const RowKernels<uint8_t>& kernels, const QenN_ConvKnlArgs_U8& args) {
  const Planes<const uint8_t> input{args.pu8InpImgData, args.iInpImgChnl,   args.iInpImgHgt,
                                    args.iInpImgWth,    args.iInpImgStride, args.iInpImgPlane};
  const Planes<uint8_t> output{args.pu8OutImgData, args.iOutImgChnl,   args.iOutImgHgt,
                               args.iOutImgWth,    args.iOutImgStride, args.iOutImgPlane};
  const ConvQuantization quantization{args.iBiasFlag == 1 ? args.pi32BiasData : nullptr,
                                      args.pi32OutMultiplier,
                                      args.pi32OutShift,
                                      args.pi32KnlZeroPoint,
                                      args.iPerChannel == 1,
                                      args.u8OutZeroPoint};
  const bool depthwise = kernels.shape.family == ConvFamily::kConvDw;
  int32_t depthwiseSums[kDepthwisePiece];
  // Other families take a whole row at once in the caller's accumulator buffer. An output width of
  // zero makes the step zero too, but the loop over pieces then never starts.
  const int piece = depthwise ? kDepthwisePiece : output.width;

  forEachRowTask<kAccumulatorPlanes>(
      kernels, input, output, args.pu8KnlData,
      [&](RowKernel<uint8_t> kernel, RowTask<uint8_t>& task, int channel, int count, int y) {
        for (int c = 0; c < count; ++c) {
          task.biases[c] = quantization.bias(channel + c);
          task.weightZeroPoints[c] = quantization.weightZeroPoint(channel + c);
          uint8_t* row = output.row(channel + c, y);
          // The bytes between the width and the row stride are written too, with the output zero
          // point; without such a gap the range is empty.
          std::fill(row + output.width, row + output.rowStride, args.u8OutZeroPoint);
        }
        task.sums = depthwise ? depthwiseSums : args.pi32AccBuf;
        // Kept apart because the loop overwrites task.input.data, while x counts from the start of
        // the row.
        const uint8_t* windows = task.input.data;
        for (int x = 0; x < output.width; x += piece) {
          // A depthwise row of 600 pixels runs in pieces of 256, 256 and 88; at stride 2 the
          // second piece starts 512 samples in.
          task.input.data = windows + x * kernels.shape.stride;
          task.width = std::min(piece, output.width - x);
          kernel(task);
          for (int c = 0; c < count; ++c) {
            // This has to happen before the next piece, whose sums go into the same buffer.
            requantizeRun(task.sums + c * task.sumsStride, task.width,
                          quantization.requantizer(channel + c), output.row(channel + c, y) + x);
          }
        }
      });
  return 0;
}

}  // namespace

#define ZEPHYL_DEFINE(family, ...)                                                           \
  int32_t ZEPHYL_FIXED_CONV_NAME(family, __VA_ARGS__, U8)(const QenN_ConvKnlArgs_U8* args) { \
    constexpr FixedShape kShape{ConvFamily::k##family, __VA_ARGS__};                         \
    return convolve(rowKernels<uint8_t, kShape, kAccumulatorPlanes>(), *args);               \
  }
ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_DEFINE)

#define ZEPHYL_ROW(family, ...) \
  {{ConvFamily::k##family, __VA_ARGS__}, ZEPHYL_FIXED_CONV_NAME(family, __VA_ARGS__, U8)},

std::span<const FixedKernel<QenN_ConvKnlArgs_U8>> fixedByteKernels() {
  static constexpr FixedKernel<QenN_ConvKnlArgs_U8> kKernels[] = {
      ZEPHYL_FIXED_CONV_SHAPES(ZEPHYL_ROW)};
  return kKernels;
}

}  // namespace zephyl::nn
