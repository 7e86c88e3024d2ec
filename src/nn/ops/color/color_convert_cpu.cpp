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

// What the YUV-to-RGB kinds print for an order they cannot write, as they stand: the first line
// under the per-batch routine's name, then the routine's own line, then the forward's line that
// follows any failure of its conversion (NV21's forward prints its own).
struct ToRgbTexts {
  int code;
  const char* routine;
  const char* floatRoutine;
  const char* order;  // the frame's layout and the order word follow, for the text that names them
  const char* routineLine;
  const char* floatRoutineLine;
  const char* forwardLine;
};

// clang-format off
constexpr ToRgbTexts kToRgbTexts[] = {
  {38, "mf_QenN_NV21ToRGB_Neon_Quant_Inferface", "mf_QenN_NV21ToRGB_Neon_FL_Inferface",
   "[ERROR] Unsupported Input Data Layout.", "[ERROR] mf_QenN_NV21ToRGB_Neon_Quant_Inferface",
   "[ERROR] mf_QenN_NV21ToRGB_Neon_FL_Inferface", nullptr},
  {71, "mf_QenN_YV21ToRGB_Neon_Quant_Inferface", nullptr,
   "[ERROR] Unsupported Input Data Layout (datalayout:%d, chlorder:%d).\n",
   "[ERROR] mf_QenN_YV21ToRGB_Neon_Quant_Inferface", nullptr,
   "[ERROR] mf_QenN_YV12ToRGB_OpEnv_U8_Neon"},
  {76, "mf_QenN_I420ToRGB_Neon_Quant_Inferface", nullptr, "[ERROR] Unsupported Output Data Layout.",
   nullptr, nullptr, "[ERROR] mf_QenN_I420ToRGB_Quant_OpEnv_U8_NEON."},
  {78, "mf_QenN_YUV422PToRGB_Neon_Quant_Inferface", nullptr,
   "[ERROR] Unsupported Output Data Layout.", "[ERROR] mf_QenN_YUV422PToRGB_Neon_Quant_Inferface",
   nullptr, "[ERROR] mf_QenN_YUV422PToRGB_Quant_OpEnv_U8_NEON."},
  {80, "mf_QenN_YUYVToRGB_Neon_Quant_Inferface", nullptr,
   "[ERROR] Unsupported Output Data Layout in YUYVTORGB.",
   "[ERROR] mf_QenN_YUYVToRGB_Neon_Quant_Inferface", nullptr,
   "[ERROR] mf_QenN_YUYVToRGB_Quant_OpEnv_U8_NEON"},
};
// clang-format on

constexpr const ToRgbTexts& toRgbTextsOf(int code) {
  for (const ToRgbTexts& texts : kToRgbTexts) {
    if (texts.code == code) return texts;
  }
  return kToRgbTexts[0];
}

Result refuseOrder(const PlainConversion& row, int32_t order, bool floatOut) {
  const ToRgbTexts& texts = toRgbTextsOf(row.code);
  const bool floatForm = floatOut && texts.floatRoutine != nullptr;
  QENN_ERROR_AS(floatForm ? texts.floatRoutine : texts.routine, texts.order, toInt(Layout::kYv12),
                order);
  const char* routineLine = floatForm ? texts.floatRoutineLine : texts.routineLine;
  if (routineLine != nullptr) QENN_ERROR("%s", routineLine);
  return Result::kUnsupported;
}

// What the YUV-to-RGB kinds print for inputs that form no image, as they stand.
constexpr color::YuvInputTexts inputTextsOf(int code, bool floatOut) {
  switch (code) {
    case 38:
      if (floatOut) {
        return {
            "[ERROR] The parameter is wrong in NV21ToRGB_FL_Neon (B:%d %d, C:%d %d, H:%d %d, "
            "W:%d %d).\n",
            "[ERROR] Unsupported input's layout (%d, %d) in NV21ToRGB_FL_Neon.\n",
            "[ERROR] The number of inputs is wrong (%d) in NV21ToRGB_FL_Neon.\n", true};
      }
      return {
          "[ERROR] The parameter is wrong in NV21ToRGB_U8_Neon (B:%d %d, C:%d %d, H:%d %d, "
          "W:%d %d).\n",
          "[ERROR] Unsupported input's layout (%d, %d) in NV21ToRGB_U8_Neon.\n",
          "[ERROR] The number of inputs is wrong (%d) in NV21ToRGB_U8_Neon.\n", true};
    case 71:
      return {nullptr, nullptr,
              "[ERROR] The number of inputs is wrong (%d) in YV12ToRGB_Neon_U8.\n"};
    case 76:
      return {nullptr, nullptr, "[ERROR] The number of inputs is wrong (%d) in I420ToRGB.\n"};
    case 78:
      return {nullptr, nullptr,
              "[ERROR] The number of inputs is wrong (%d) in YUV422PToRGB_Neon_U8.\n"};
    default:
      return {};
  }
}

// The conversion function of a YUV-to-RGB kind, after the forward's checks of the types.
Result convertToRgb(const PlainConversion& row, int32_t order, const LayerView& op) {
  QenN_Tensor& output = op.output();
  const bool floatOut = output.dataType == kFloats;
  const char* name = floatOut && row.floatName != nullptr ? row.floatName : row.name;
  const Dims& out = output.dims;
  for (int batch = 0; batch < out.n; ++batch) {
    color::YuvPlanes<const uint8_t> planes;
    int rows = 0;
    int columns = 0;
    const color::YuvInputTexts texts = inputTextsOf(row.code, floatOut);
    const Result found =
        color::findYuvPlanes(row.source, op, batch, name, planes, rows, columns, texts);
    // A chroma order it cannot name is refused as an order it cannot write.
    if (found == Result::kUnsupported && texts.quietOrder) return refuseOrder(row, order, floatOut);
    QENN_TRY(found);
    if (batch == 0 && order != 0 && order != 1) return refuseOrder(row, order, floatOut);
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

Result toRgb(const PlainConversion& row, int32_t order, const LayerView& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  const bool floatOut = output.dataType == kFloats;
  if (row.floatText != nullptr && input.dataType == kFloats) {
    return QENN_FAIL(row.floatResult, "%s", row.floatText);
  }
  // Only NV21 has a float output; the others write bytes and need a byte tensor for them.
  if (input.dataType != kBytes || !(output.dataType == kBytes || (floatOut && row.code == 38))) {
    const Result code = row.typeText[0] == 'E' ? Result::kUnsupported : Result::kBadArgument;
    return QENN_FAIL(code, row.typeText, toInt(input.dataType), toInt(output.dataType));
  }
  const Result result = convertToRgb(row, order, op);
  const char* forwardLine = toRgbTextsOf(row.code).forwardLine;
  if (result != Result::kOk && forwardLine != nullptr) QENN_ERROR("%s", forwardLine);
  return result;
}

// What the RGB-to-YUV kinds print, as they stand. Where a check lies in the conversion function
// rather than in the forward, the forward adds its own line after it (`failure`).
struct FromRgbTexts {
  YuvTarget target;
  const char* oddSides;  // an output side that holds no whole block
  Result oddResult;
  const char* outputType;       // a byte input with an output of another type
  const char* floatOutputType;  // a float input with an output of another type (NV21)
  bool typeInFunction;          // the output type is the conversion function's check
  const char* order;            // %d: the order word
  const char* failure;          // the forward's line after a failed conversion function
  const char* floatFailure;
};

// clang-format off
constexpr FromRgbTexts kFromRgbTexts[] = {
  {YuvTarget::kNv21, "[ERROR] The height of NV21 should be even in RGBTONV21.", Result::kUnsupported,
   "[ERROR] Unsupported data type in FixedBits RGBToNV21!",
   "[ERROR] The Data Type of output should be U8 in RGBToNV21(FL_C)!", false,
   "[ERROR] Unsupported Input Data Layout(%d) in RGBToNV21.\n",
   "[ERROR] mf_QenN_RGBToNV21_Quant_OpEnv_U8_NEON.",
   "[ERROR] mf_QenN_RGBToNV21_Quant_OpEnv_FL_NEON."},
  {YuvTarget::kYv12, "[ERROR] The height or width of output should be even in RGBTOYV12",
   Result::kBadArgument, "Unsupported data type in RGBToYV12 OpEnv!", nullptr, true,
   "[ERROR] Unsupported Input Data Layout(%d).\n", nullptr, nullptr},
  {YuvTarget::kI420, "[ERROR] The height or width of output should be even in YV12",
   Result::kBadArgument, "[ERROR] Unsupported data type in RGBToI420!", nullptr, true,
   "[ERROR] Unsupported Input Data Layout(%d) in RGBToI420.\n",
   "[ERROR] mf_QenN_RGBToI420_Quant_OpEnv_U8_NEON.", nullptr},
  {YuvTarget::kPlanar422, "[ERROR] The height or width of output should be even in RGBTOYUV422P",
   Result::kBadArgument, "Unsupported data type in RGBToYUV422P OpEnv!", nullptr, true,
   "[ERROR] Unsupported Input Data Layout(%d) in RGBToYUV422P.\n",
   "[ERROR] mf_QenN_RGBToYUV422P_Quant_OpEnv_U8_NEON.", nullptr},
  // A pixel pair is four bytes of the output, whose width counts two to a pixel.
  {YuvTarget::kYuyv, "[ERROR] The width of YUYV should be even in RGBTOYUYV.",
   Result::kUnsupported, "[ERROR] Unsupported data type in FixedBits RGBToYUYV!", nullptr, false,
   "[ERROR] Unsupported Input Data Layout(%d) in RGBToYUYV.\n",
   "[ERROR] mf_QenN_RGBToYUYV_Quant_OpEnv_U8_NEON.", nullptr},
};
// clang-format on

constexpr const FromRgbTexts& fromRgbTextsOf(YuvTarget target) {
  for (const FromRgbTexts& texts : kFromRgbTexts) {
    if (texts.target == target) return texts;
  }
  return kFromRgbTexts[0];
}

bool holdsWholeBlocks(YuvTarget target, const Dims& out) {
  if (target == YuvTarget::kYuyv) return out.w % 4 == 0;
  return out.h % 2 == 0 && out.w % 2 == 0;
}

// A failure of the conversion function, and the forward's line after it.
Result failInFunction(Result result, const char* failure) {
  if (failure != nullptr) QENN_ERROR("%s", failure);
  return result;
}

Result fromRgb(const PlainConversion& row, int32_t order, const LayerView& op) {
  const QenN_Tensor& input = op.input();
  QenN_Tensor& output = op.output();
  const Dims& out = output.dims;
  const FromRgbTexts& texts = fromRgbTextsOf(row.target);
  if (!holdsWholeBlocks(row.target, out)) return QENN_FAIL(texts.oddResult, "%s", texts.oddSides);
  const bool floatIn = input.dataType == kFloats;
  if (floatIn && row.target != YuvTarget::kNv21)
    return QENN_FAIL(row.floatResult, "%s", row.floatText);
  if (!floatIn && input.dataType != kBytes)
    return QENN_FAIL(Result::kBadArgument, "%s", row.typeText);
  const char* failure = floatIn ? texts.floatFailure : texts.failure;
  if (output.dataType != kBytes) {
    QENN_ERROR("%s", floatIn ? texts.floatOutputType : texts.outputType);
    return texts.typeInFunction ? failInFunction(Result::kUnsupported, failure)
                                : Result::kUnsupported;
  }
  if (order != 0 && order != 1) {
    QENN_ERROR(texts.order, order);
    return failInFunction(Result::kUnsupported, failure);
  }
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
