/*
 * Copies an image with its pads into the border buffer and rewrites the argument record to
 * describe that copy with zero pads. Large float convolutions do this in bands of output rows,
 * each with its own record and all reusing one border buffer, so a band must be convolved before
 * the next is padded.
 */
#include <algorithm>

#include "nn/cpukernels/cached/border_bands.h"
#include "nn/cpukernels/cached/cached_call.h"

namespace zephyl::nn {
namespace {

constexpr int kKernelRows = 3;
constexpr int64_t kBandBytes = int64_t{256} * 1024;
// Bands hold whole tiles: Winograd tiles have two rows, direct ones three.
constexpr int kBandRowMultiple = 6;

int outputRowsPerBand(const QenN_ConvCachedArgs& args, int stride) {
  const int64_t paddedWidth = args.iPadLeft + args.iInpImgWth + args.iPadRight;
  const int64_t bytesPerRow = paddedWidth * args.iInpImgChnl * stride * int64_t{sizeof(float)};
  const auto rows = static_cast<int>(kBandBytes / std::max<int64_t>(bytesPerRow, 1));
  // Rounds down to whole tiles but never below one multiple: 15 rows become 12, and 4 become 6.
  return std::max(rows / kBandRowMultiple, 1) * kBandRowMultiple;
}

// The record that computes `rows` output rows from `firstRow` on.
QenN_ConvCachedArgs bandOf(const QenN_ConvCachedArgs& args, int stride, int firstRow, int rows) {
  const int paddedRows = (rows - 1) * stride + kKernelRows;
  const int top = firstRow * stride - args.iPadTop;  // in input rows: negative in the top pad
  const int inputTop = std::clamp(top, 0, args.iInpImgHgt);
  // Neighbouring bands overlap in the input. With stride 1, a top pad of 1 and 12 rows a band, the
  // first reads input rows 0 to 12 below one pad row, and the second starts at row 11.
  const int inputBottom = std::clamp(top + paddedRows, 0, args.iInpImgHgt);

  QenN_ConvCachedArgs band = args;
  band.pInpImg += ptrdiff_t{inputTop} * args.iInpImgWth;
  band.iInpImgHgt = inputBottom - inputTop;
  band.iPadTop = std::clamp(-top, 0, paddedRows);
  // Rows that neither the top pad nor the input supplies fall below the image.
  band.iPadBottom = paddedRows - band.iPadTop - band.iInpImgHgt;
  band.pOutImg += ptrdiff_t{firstRow} * args.iOutImgWth;
  band.iOutImgHgt = rows;
  return band;
}

}  // namespace

void mf_QenN_ConvCached_MakeBorder_FL(QenN_ConvCachedArgs* args) {
  const FloatCall call(*args);
  if (!call.pads.any()) return;
  const Planes<float> padded =
      borderedPlanes(args->pBorder, call.input, call.pads, 1, kCachedBorderPlaneAlignment);
  copyWithBorder(call.input, call.pads, 0.0F, padded);

  args->pInpImg = padded.data;
  args->iInpImgHgt = padded.height;
  args->iInpImgWth = padded.width;
  args->iInpImgPlane = static_cast<int32_t>(padded.planeStride);
  args->iPadLeft = args->iPadTop = args->iPadRight = args->iPadBottom = 0;
}

void mf_QenN_ConvCachedMakeBorder_U8(QenN_ConvCachedU8Args* args) {
  const QuantizedCall call(*args);
  if (!call.pads.any()) return;
  const Planes<uint8_t> padded =
      borderedPlanes(args->border, call.input, call.pads, kCachedBorderRowAlignment, 1);
  copyWithBorder(call.input, call.pads, call.fill, padded);

  args->in_data = padded.data;
  args->in_h = padded.height;
  args->in_w = padded.width;
  // Rows may be padded for alignment, so the stride is stored apart from the width.
  args->in_row_stride = static_cast<int32_t>(padded.rowStride);
  args->in_plane_stride = static_cast<int32_t>(padded.planeStride);
  args->pad_left = args->pad_top = args->pad_right = args->pad_bottom = 0;
}

void forEachBorderedBand(QenN_ConvCachedArgs* args, int stride,
                         void (*convolve)(const QenN_ConvCachedArgs& band)) {
  const int bandRows = outputRowsPerBand(*args, stride);
  if (args->iOutImgHgt <= bandRows) {
    mf_QenN_ConvCached_MakeBorder_FL(args);
    convolve(*args);
    return;
  }
  for (int y = 0; y < args->iOutImgHgt; y += bandRows) {
    // Only the band's copy is rewritten, so `args` keeps its pads for the next band; the single
    // pass above changes `args` itself.
    QenN_ConvCachedArgs band = bandOf(*args, stride, y, std::min(bandRows, args->iOutImgHgt - y));
    mf_QenN_ConvCached_MakeBorder_FL(&band);
    convolve(band);
  }
}

}  // namespace zephyl::nn
