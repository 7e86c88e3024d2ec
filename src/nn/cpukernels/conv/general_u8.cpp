/*
 * Convolves bytes of any shape in two steps that share a matrix. The first gathers, for each input
 * channel and tap, the sample that tap sees at every output pixel, with the padding already
 * resolved. The second multiplies each output channel's filter with its group's rows of the matrix
 * and requantizes the sums, so it needs no strides, dilations or pads. Both have to agree on the
 * order of the rows: channel first, then tap, as in the weights.
 */
#include <algorithm>
#include <array>

#include "nn/cpukernels/conv/general.h"

namespace zephyl::nn {
namespace {

// Pixels whose sums advance together, so that the matrix is read along its rows.
constexpr int kPiece = 64;

void multiplyChannel(const uint8_t* columns, int depth, const uint8_t* filter,
                     const ConvQuantization& quantization, const Planes<uint8_t>& output,
                     int channel) {
  const ptrdiff_t pixels = ptrdiff_t{output.height} * output.width;
  const int32_t zeroPoint = quantization.weightZeroPoint(channel);
  const Requantizer requantizer = quantization.requantizer(channel);
  for (int y = 0; y < output.height; ++y) {
    for (int first = 0; first < output.width; first += kPiece) {
      const int count = std::min(kPiece, output.width - first);
      std::array<int64_t, kPiece> sums;
      sums.fill(quantization.bias(channel));
      for (int k = 0; k < depth; ++k) {
        // Row k of the matrix holds a whole output plane. For an output of 4 rows by 100 pixels, k
        // = 2, y = 1 and first = 64 give 2 * 400 + 100 + 64 = 964, and the piece there is 36
        // pixels long.
        const uint8_t* samples = columns + k * pixels + y * output.width + first;
        const int32_t tap = quantizedTap(filter[k], zeroPoint);
        for (int x = 0; x < count; ++x) sums[x] += samples[x] * tap;
      }
      for (int x = 0; x < count; ++x) {
        // Unsigned, so that the product of a sum beyond 32 bits is at least defined.
        const uint64_t scaled =
            static_cast<uint64_t>(sums[x]) * static_cast<uint64_t>(requantizer.multiplier);
        // Going through unsigned keeps negative sums right: the conversion back gives the signed
        // product whenever that fits 64 bits.
        output.row(channel, y)[first + x] = requantizer.finish(static_cast<int64_t>(scaled));
      }
    }
  }
}

}  // namespace

// One byte for each entry; the cast comes first so that the whole product is computed as size_t.
// Three channels, 9 taps and a 10 by 10 output take 2700 bytes.
size_t columnMatrixBytes(const Planes<const uint8_t>& input, const ConvGeometry& geometry) {
  return static_cast<size_t>(input.channels) * geometry.taps() *
         geometry.outputHeight(input.height) * geometry.outputWidth(input.width);
}

Result mf_QenN_Conv_Im2col_U8(const Planes<const uint8_t>& input, const ConvGeometry& geometry,
                              QenN_PadType padType, uint8_t padValue, uint8_t* columns) {
  if (padType > QenN_PadType::kReplicate) {
    return QENN_FAIL(Result::kBadArgument, "Error: the padding type (%d).\n",
                     static_cast<int>(padType));
  }
  const int outputHeight = geometry.outputHeight(input.height);
  const int outputWidth = geometry.outputWidth(input.width);
  // The nesting of these loops is the layout of the matrix, since the output pointer only moves
  // forward.
  for (int channel = 0; channel < input.channels; ++channel) {
    for (int tap = 0; tap < geometry.taps(); ++tap) {
      // Position of the tap for output pixel (0, 0). It is negative inside the padding: with pads
      // of 1, tap 0 starts at row -1, column -1, and borderIndex settles what is read there.
      const int top = tap / geometry.kernelW * geometry.dilationH - geometry.pads.top;
      const int left = tap % geometry.kernelW * geometry.dilationW - geometry.pads.left;
      for (int oy = 0; oy < outputHeight; ++oy) {
        const int y = borderIndex(top + oy * geometry.strideH, input.height, padType);
        for (int ox = 0; ox < outputWidth; ++ox) {
          const int x = borderIndex(left + ox * geometry.strideW, input.width, padType);
          // One coordinate in a constant border is enough, and the input row is then not touched.
          const bool outside = y == kConstantBorder || x == kConstantBorder;
          *columns++ = outside ? padValue : input.row(channel, y)[x];
        }
      }
    }
  }
  return Result::kOk;
}

Result mf_QenN_Conv_Gemm_U8(const uint8_t* columns, int depth, int groups, int splits,
                            const uint8_t* weights, const ConvQuantization& quantization,
                            const Planes<uint8_t>& output) {
  const int groupChannels = output.channels / groups;
  // The first test keeps a zero away from the remainder. With 8 channels in 2 groups, 2 splits
  // pass and 3 do not divide the 4 channels of a group.
  if (splits < 1 || groupChannels % splits != 0) {
    return QENN_FAIL(Result::kBadArgument, "Error: the split count (%d).\n", splits);
  }
  // Slices follow each other, so their number has no bearing on the order of the channels.
  const ptrdiff_t groupSize = ptrdiff_t{depth} * output.height * output.width;
  for (int channel = 0; channel < output.channels; ++channel) {
    // Channels of one group share a block of the matrix: with 4 channels to a group, channel 5
    // reads the second block. Filters are stored per output channel, so they advance with every
    // channel.
    multiplyChannel(columns + channel / groupChannels * groupSize, depth,
                    weights + ptrdiff_t{channel} * depth, quantization, output, channel);
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
