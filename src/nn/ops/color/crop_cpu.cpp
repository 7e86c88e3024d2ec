// Every output pixel of out W x out H is computed, and no read leaves its plane: a crop must lie
// inside the source (nearest sampling clamps at the right and bottom instead), and chroma comes
// from the last row and pair inside its plane.
#include "nn/ops/color/crop_cpu.h"

#include <algorithm>

#include "nn/core/tensor_view.h"
#include "nn/ops/color/crop_sampler.h"
#include "nn/ops/color/yuv_rules.h"

namespace zephyl::nn {
namespace {

using color::Source;
using color::YuvPlanes;

constexpr QenN_DataType kBytes = QenN_DataType::kUint8;

// a + (b - a) * f, truncated, in signed 32-bit: horizontally, then vertically.
int blend(int p00, int p01, int p10, int p11, const Source& at) {
  const int top = p00 + (((p01 - p00) * at.x.weight) >> at.shift);
  const int bottom = p10 + (((p11 - p10) * at.x.weight) >> at.shift);
  return top + (((bottom - top) * at.y.weight) >> at.shift);
}

int lumaOf(const YuvPlanes<const uint8_t>& in, const Source& at) {
  return blend(*in.lumaAt(at.x.first, at.y.first), *in.lumaAt(at.x.second, at.y.first),
               *in.lumaAt(at.x.first, at.y.second), *in.lumaAt(at.x.second, at.y.second), at);
}

int chromaOf(const YuvPlanes<const uint8_t>& in, const uint8_t* plane, const Source& at) {
  const auto sample = [&](int x, int y) { return plane[in.chromaOffset(x, y)]; };
  Source weights = at;
  weights.x.weight = at.chromaX.weight;
  weights.y.weight = at.chromaY.weight;
  return blend(sample(at.chromaX.first, at.chromaY.first),
               sample(at.chromaX.second, at.chromaY.first),
               sample(at.chromaX.first, at.chromaY.second),
               sample(at.chromaX.second, at.chromaY.second), weights);
}

// One batch item through any sampler that maps (column, row) to a Source.
template <class Sample>
void sampleToRgb(const YuvPlanes<const uint8_t>& in, const Sample& sample,
                 const TensorView<uint8_t>& out, int batch, int32_t order) {
  std::array<uint8_t*, 3> planes = {out.plane(batch, 0), out.plane(batch, 1), out.plane(batch, 2)};
  if (order == 1) std::swap(planes[0], planes[2]);
  for (int row = 0; row < out.dims.h; ++row) {
    for (int column = 0; column < out.dims.w; ++column) {
      const Source at = sample(column, row);
      color::Rgb<uint8_t> rgb{0, 0, 0};
      if (at.inside) {
        const auto clamp = [](int value) { return std::clamp(value, 0, 255); };
        rgb = color::Q16ToRgb::convert(clamp(lumaOf(in, at)), clamp(chromaOf(in, in.u, at)),
                                       clamp(chromaOf(in, in.v, at)));
      }
      const ptrdiff_t offset = row * out.pitches.row + column;
      planes[0][offset] = rgb.r;
      planes[1][offset] = rgb.g;
      planes[2][offset] = rgb.b;
    }
  }
}

Result checkTypes(const CropConversion& row, const LayerView& op) {
  const QenN_DataType input = op.input().dataType;
  if (input == QenN_DataType::kFloat32) return QENN_FAIL(row.floatResult, "%s", row.floatText);
  if (input != kBytes) return QENN_FAIL(Result::kBadArgument, "%s", row.typeText);
  const QenN_Tensor& output = op.output();
  if (output.dataType != kBytes || output.dims.c != 3) {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] The output must be three planes of bytes in %s.", row.name);
  }
  return Result::kOk;
}

Result checkOrder(const CropConversion& row, int32_t order) {
  if (order == 0 || order == 1) return Result::kOk;
  return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Channel Order (%d) in %s.", order,
                   row.name);
}

// The planes of every batch, so that a failure comes before anything is written.
template <class Visit>
Result forEachBatch(const CropConversion& row, const LayerView& op, Visit visit) {
  const int batches = op.input().dims.n;
  for (int pass = 0; pass < 2; ++pass) {
    for (int batch = 0; batch < batches; ++batch) {
      YuvPlanes<const uint8_t> planes;
      int rows = 0;
      int columns = 0;
      QENN_TRY(color::findYuvPlanes(row.source, op, batch, row.name, planes, rows, columns));
      if (pass == 1) visit(planes, batch, rows, columns);
    }
  }
  return Result::kOk;
}

}  // namespace

size_t cropTableBytes(const Dims& output) {
  const int64_t taps = int64_t{std::max(output.w, 0)} + std::max(output.h, 0);
  return static_cast<size_t>(taps) * sizeof(QenN_BilinearTap<int32_t>);
}

Result forwardCrop(const CropConversion& row, const QenN_CropResizeParams& params,
                   const LayerView& op, void* tables) {
  QENN_TRY(checkTypes(row, op));
  if (params.resizeMode != 0 && params.resizeMode != 1) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unspported Resize Mode in %s.", row.name);
  }
  QENN_TRY(checkOrder(row, params.channelOrder));
  if (op.input().dims.n < 1) return Result::kOk;
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());

  // The luma extent of the source, the same for every batch.
  YuvPlanes<const uint8_t> first;
  int lumaRows = 0;
  int lumaColumns = 0;
  QENN_TRY(color::findYuvPlanes(row.source, op, 0, row.name, first, lumaRows, lumaColumns));
  const bool bilinear = params.resizeMode == 0;
  const bool outside = params.cropX + int64_t{params.cropWidth} > lumaColumns ||
                       params.cropY + int64_t{params.cropHeight} > lumaRows;
  if (params.cropX < 0 || params.cropY < 0 ||
      (bilinear && (params.cropWidth < 1 || params.cropHeight < 1 || outside))) {
    return QENN_FAIL(Result::kBadArgument,
                     "[ERROR] The crop (x:%d y:%d w:%d h:%d) leaves the image (%d x %d) in %s.",
                     params.cropX, params.cropY, params.cropWidth, params.cropHeight, lumaColumns,
                     lumaRows, row.name);
  }
  color::QenN_CropResizeArgs args{};
  args.inputHeight = lumaRows;
  args.inputWidth = lumaColumns;
  args.outputHeight = out.dims.h;
  args.outputWidth = out.dims.w;
  args.channelOrder = params.channelOrder;
  args.cropX = params.cropX;
  args.cropY = params.cropY;
  args.cropHeight = params.cropHeight;
  args.cropWidth = params.cropWidth;
  args.resizeMode = params.resizeMode;
  args.scaleY = static_cast<float>(params.cropHeight) / static_cast<float>(out.dims.h);
  args.scaleX = static_cast<float>(params.cropWidth) / static_cast<float>(out.dims.w);
  args.tableShift = color::kTableShift;
  args.pairedChromaColumns = row.source != color::YuvKind::kYuyv;
  args.halvedChromaRows = first.chromaRowShift == 1;
  if (bilinear && out.dims.w > 0 && out.dims.h > 0) {
    if (tables == nullptr)
      return QENN_FAIL(Result::kNoMemory, "[ERROR] No scratch in %s.", row.name);
    auto* taps = static_cast<QenN_BilinearTap<int32_t>*>(tables);
    mf_QenN_ResizeBilinear_BuildTable(params.cropWidth, out.dims.w, taps, color::kTableShift,
                                      args.scaleX);
    mf_QenN_ResizeBilinear_BuildTable(params.cropHeight, out.dims.h, taps + out.dims.w,
                                      color::kTableShift, args.scaleY);
    args.columns = taps;
    args.rows = taps + out.dims.w;
  }
  const color::CropSampler sampler(args);
  return forEachBatch(row, op, [&](const YuvPlanes<const uint8_t>& planes, int batch, int, int) {
    sampleToRgb(
        planes, [&](int column, int line) { return sampler.at(column, line); }, out, batch,
        params.channelOrder);
  });
}

Result forwardRotate(const CropConversion& row, const QenN_RotateParams& params,
                     const LayerView& op) {
  QENN_TRY(checkTypes(row, op));
  if (op.input().dims.n < 1) return Result::kOk;
  QENN_TRY(checkOrder(row, params.channelOrder));
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  const color::RotationSteps steps = color::rotationSteps(params, out.dims.h, out.dims.w);
  return forEachBatch(
      row, op, [&](const YuvPlanes<const uint8_t>& planes, int batch, int rows, int columns) {
        sampleToRgb(
            planes,
            [&](int column, int line) {
              return color::rotatedSource(steps, column, line, columns, rows);
            },
            out, batch, params.channelOrder);
      });
}

}  // namespace zephyl::nn
