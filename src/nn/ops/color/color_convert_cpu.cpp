// Every pixel of the output is converted, whatever its pitch and whether its last row or column is
// odd; the chroma of an odd last pixel is the last pair inside the plane.
#include "nn/ops/color/color_convert_cpu.h"

#include "nn/core/tensor_view.h"
#include "nn/ops/color/yuv_rules.h"

namespace zephyl::nn {
namespace {

using color::YuvPlanes;

constexpr QenN_DataType kBytes = QenN_DataType::kUint8;
constexpr QenN_DataType kFloats = QenN_DataType::kFloat32;

template <class T>
struct RgbPlanes {
  std::array<T*, 3> plane;  // R, G, B, whatever the order in memory
  ptrdiff_t pitch;

  static RgbPlanes of(const TensorView<T>& view, int batch, int32_t order) {
    RgbPlanes result{{view.plane(batch, 0), view.plane(batch, 1), view.plane(batch, 2)},
                     view.pitches.row};
    if (order == 1) std::swap(result.plane[0], result.plane[2]);
    return result;
  }
};

template <class Rule, class T>
void yuvToRgb(const YuvPlanes<const uint8_t>& in, const RgbPlanes<T>& out, int width, int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const ptrdiff_t chroma = in.chromaOffset(x, y);
      const auto rgb = Rule::convert(*in.lumaAt(x, y), in.u[chroma], in.v[chroma]);
      const ptrdiff_t at = y * out.pitch + x;
      out.plane[0][at] = rgb.r;
      out.plane[1][at] = rgb.g;
      out.plane[2][at] = rgb.b;
    }
  }
}

// The chroma of each block is that of its last pixel, the odd column of the odd row.
template <class Rule, class T>
void rgbToYuv(const RgbPlanes<const T>& in, const YuvPlanes<uint8_t>& out, int width, int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const ptrdiff_t at = y * in.pitch + x;
      using Sample = std::conditional_t<std::is_same_v<T, float>, float, int32_t>;
      const color::Rgb<Sample> pixel{static_cast<Sample>(in.plane[0][at]),
                                     static_cast<Sample>(in.plane[1][at]),
                                     static_cast<Sample>(in.plane[2][at])};
      *out.lumaAt(x, y) = Rule::luma(pixel);
      if ((x & 1) == 1 && ((y & 1) == 1 || out.chromaRowShift == 0)) {
        const ptrdiff_t chroma = out.chromaOffset(x, y);
        out.u[chroma] = Rule::u(pixel);
        out.v[chroma] = Rule::v(pixel);
      }
    }
  }
}

YuvPlanes<uint8_t> targetPlanes(YuvTarget target, const QenN_Tensor& tensor, int batch) {
  const TensorView<uint8_t> view = viewOf<uint8_t>(tensor);
  const Dims& dims = tensor.dims;
  const ptrdiff_t pitch = view.pitches.row;
  const ptrdiff_t plane = pitch * dims.h;
  YuvPlanes<uint8_t> planes;
  planes.luma = view.plane(batch, 0);
  planes.lumaPitch = pitch;
  planes.chromaRows = dims.h;
  planes.chromaColumns = dims.w / 2;
  planes.chromaPitch = pitch;
  if (target == YuvTarget::kYuyv) {
    planes.lumaStep = 2;
    planes.u = planes.luma + 1;
    planes.v = planes.luma + 3;
    planes.chromaStep = 4;
    planes.chromaRowShift = 0;
    planes.chromaColumns = dims.w / 4;
    return planes;
  }
  uint8_t* second = view.plane(batch, 1);
  switch (target) {
    case YuvTarget::kNv21:
      planes.v = second;
      planes.u = second + 1;
      planes.chromaStep = 2;
      break;
    case YuvTarget::kYv12:
      planes.v = second;
      planes.u = second + plane / 2;
      break;
    case YuvTarget::kI420:
      planes.u = second;
      planes.v = second + plane / 2;
      break;
    default:  // planar 4:2:2
      planes.u = second;
      planes.v = second + plane / 2;
      planes.chromaRowShift = 0;
      planes.secondRow = dims.w / 2;
      break;
  }
  return planes;
}

Result checkOrder(int32_t order, const char* name) {
  if (order == 0 || order == 1) return Result::kOk;
  return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Input Data Layout(%d) in %s.\n",
                   order, name);
}

Result toRgb(const PlainConversion& row, int32_t order, const LayerView& op) {
  const QenN_Tensor& input = op.input();
  QenN_Tensor& output = op.output();
  const bool floatOut = output.dataType == kFloats;
  const char* name = floatOut && row.floatName != nullptr ? row.floatName : row.name;
  if (row.floatText != nullptr && input.dataType == kFloats) {
    return QENN_FAIL(row.floatResult, "%s", row.floatText);
  }
  // Only NV21 has a float output; the others write bytes and need a byte tensor for them.
  if (input.dataType != kBytes || !(output.dataType == kBytes || (floatOut && row.code == 38))) {
    const Result code = row.typeText[0] == 'E' ? Result::kUnsupported : Result::kBadArgument;
    return QENN_FAIL(code, row.typeText, toInt(input.dataType), toInt(output.dataType));
  }
  const Dims& out = output.dims;
  for (int batch = 0; batch < out.n; ++batch) {
    color::YuvPlanes<const uint8_t> planes;
    int rows = 0;
    int columns = 0;
    QENN_TRY(color::findYuvPlanes(row.source, op, batch, name, planes, rows, columns));
    if (batch == 0 && checkOrder(order, name) != Result::kOk) {
      const char* routine =
          floatOut && row.floatRoutine != nullptr ? row.floatRoutine : row.routine;
      if (routine != nullptr) QENN_ERROR("[ERROR] %s", routine);
      return QENN_FAIL(Result::kUnsupported, "[ERROR] %s", name);
    }
    if (rows < out.h || columns < out.w || out.c != 3) {
      return QENN_FAIL(Result::kBadArgument,
                       "[ERROR] The output (C:%d H:%d W:%d) exceeds the "
                       "input (H:%d W:%d) in %s.\n",
                       out.c, out.h, out.w, rows, columns, row.name);
    }
    if (floatOut) {
      yuvToRgb<color::FloatToRgb>(planes, RgbPlanes<float>::of(viewOf<float>(output), batch, order),
                                  out.w, out.h);
    } else {
      yuvToRgb<color::Q16ToRgb>(
          planes, RgbPlanes<uint8_t>::of(viewOf<uint8_t>(output), batch, order), out.w, out.h);
    }
  }
  return Result::kOk;
}

Result checkEvenSides(const PlainConversion& row, const Dims& out) {
  switch (row.target) {
    case YuvTarget::kNv21:
      if (out.h % 2 != 0 || out.w % 2 != 0) {
        return QENN_FAIL(Result::kUnsupported,
                         "[ERROR] The height of NV21 should be even in RGBTONV21.");
      }
      return Result::kOk;
    case YuvTarget::kYuyv:
      // The output counts two bytes to a pixel: a pixel pair is four.
      if (out.w % 4 != 0) {
        return QENN_FAIL(Result::kUnsupported,
                         "[ERROR] The width of YUYV should be even in RGBTOYUYV.");
      }
      return Result::kOk;
    default:
      if (out.h % 2 != 0 || out.w % 2 != 0) {
        return QENN_FAIL(Result::kBadArgument,
                         "[ERROR] The height or width of output should be even in %s", row.name);
      }
      return Result::kOk;
  }
}

Result fromRgb(const PlainConversion& row, int32_t order, const LayerView& op) {
  const QenN_Tensor& input = op.input();
  QenN_Tensor& output = op.output();
  const Dims& out = output.dims;
  QENN_TRY(checkEvenSides(row, out));
  const bool floatIn = input.dataType == kFloats;
  if (floatIn && row.target != YuvTarget::kNv21)
    return QENN_FAIL(row.floatResult, "%s", row.floatText);
  if (!floatIn && input.dataType != kBytes)
    return QENN_FAIL(Result::kBadArgument, "%s", row.typeText);
  if (output.dataType != kBytes) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported data type of output in %s.",
                     row.name);
  }
  QENN_TRY(checkOrder(order, floatIn && row.floatName != nullptr ? row.floatName : row.name));
  const int width = row.target == YuvTarget::kYuyv ? out.w / 2 : out.w;
  if (input.dims.c < 3 || input.dims.h < out.h || input.dims.w < width) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The input is smaller than the output in %s.\n",
                     row.name);
  }
  for (int batch = 0; batch < out.n; ++batch) {
    const YuvPlanes<uint8_t> planes = targetPlanes(row.target, output, batch);
    if (floatIn) {
      rgbToYuv<color::FloatToYuv>(
          RgbPlanes<const float>::of(viewOf<const float>(input), batch, order), planes, width,
          out.h);
    } else {
      rgbToYuv<color::Q16ToYuv>(
          RgbPlanes<const uint8_t>::of(viewOf<const uint8_t>(input), batch, order), planes, width,
          out.h);
    }
  }
  return Result::kOk;
}

}  // namespace

Result forwardPlainConversion(const PlainConversion& row, int32_t channelOrder,
                              const LayerView& op) {
  return row.toRgb ? toRgb(row, channelOrder, op) : fromRgb(row, channelOrder, op);
}

Result mf_QenN_NV21ToRGB_OpEnv_forward(const LayerView& op, int32_t channelOrder) {
  const PlainConversion& row = plainConversionOf(38);
  const Result result = forwardPlainConversion(row, channelOrder, op);
  const bool typesFit = op.input().dataType == kBytes &&
                        (op.output().dataType == kBytes || op.output().dataType == kFloats);
  if (result == Result::kOk || !typesFit) return result;
  return QENN_FAIL(result, "[ERROR] %s",
                   op.output().dataType == kFloats ? row.floatName : row.name);
}

}  // namespace zephyl::nn
