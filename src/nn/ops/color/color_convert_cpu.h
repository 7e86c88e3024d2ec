// CPU OpEnvs of the whole-image conversions between YUV and planar RGB. Each is one row of
// kPlainConversions; the work is two templates, one for each direction (color_convert_cpu.cpp).
#pragma once

#include <array>

#include "nn/core/op_env_class.h"
#include "nn/ops/color/color_layers.h"
#include "nn/ops/color/yuv_planes.h"

namespace zephyl::nn {

// How RGB becomes YUV in an output of two planes (or one, packed).
enum class YuvTarget : uint8_t {
  kNv21,       // plane 1: H/2 rows of V, U pairs
  kYv12,       // plane 1: V then U, each row at the start of a full pitch
  kI420,       // plane 1: U then V, the same rows
  kPlanar422,  // plane 1: U then V, two rows to a pitch
  kYuyv,       // one plane of Y0 U Y1 V
};

struct PlainConversion {
  int code;
  ClassId envId;
  bool toRgb;
  color::YuvKind source;  // toRgb
  YuvTarget target;       // !toRgb
  const char* name;       // for messages
  const char* floatText;  // a float input
  Result floatResult;
  const char* typeText;  // another input type
  // Where it differs: the name of the float path, printed in its messages.
  const char* floatName = nullptr;
};

// clang-format off
inline constexpr PlainConversion kPlainConversions[] = {
  {38, 0x285, true, color::YuvKind::kSemiPlanar, {}, "mf_QenN_NV21ToRGB_Quant_OpEnv_U8_Neon",
   nullptr, Result::kUnsupported,
   "Error: Unsupported data element type in nv21torgb (input:%d output:%d).\n",
   "mf_QenN_NV21ToRGB_OpEnv_FL_Neon"},
  {71, 0x288, true, color::YuvKind::kYv12, {}, "mf_QenN_YV12ToRGB_OpEnv_U8_Neon",
   "[ERROR] Unsupported YV12ToRGB (FL).", Result::kUnsupported,
   "Error: Unsupported data element type in yv12torgb (input:%d output:%d).\n"},
  {76, 0x2AD, true, color::YuvKind::kI420, {}, "mf_QenN_I420ToRGB_Neon_Quant_Inferface",
   "[ERROR] Unsupported I420ToRGB(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in I420TORGB."},
  {78, 0x2AE, true, color::YuvKind::kPlanar422, {}, "mf_QenN_YUV422PToRGB_Neon_Quant_Inferface",
   "[ERROR] Unsupported YUV422PTORGB(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in YUV422PTORGB."},
  {80, 0x2B1, true, color::YuvKind::kYuyv, {}, "mf_QenN_YUYVToRGB_Neon_Quant_Inferface",
   "[ERROR] Unsuppoted YUYVTORGB(FL)", Result::kUnsupported,
   "Error: Unsupported data element type in yuyvtorgb (input:%d output:%d).\n"},
  {42, 0x2AF, false, {}, YuvTarget::kNv21, "mf_QenN_RGBToNV21_Quant_OpEnv_U8_NEON",
   nullptr, Result::kUnsupported, "[ERROR] Wrong input data type in RGBTONV21.",
   "mf_QenN_RGBToNV21_Quant_OpEnv_FL_NEON"},
  {75, 0x2AA, false, {}, YuvTarget::kYv12, "RGBToYV12",
   "[ERROR] Unsupported RGBToYV12 (FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in RGBTOYV12."},
  {77, 0x2AB, false, {}, YuvTarget::kI420, "mf_QenN_RGBToI420_Quant_OpEnv_U8_NEON",
   "[ERROR] Unspported RGBToI420(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in RGBToI420_Neon_forward."},
  {79, 0x2AC, false, {}, YuvTarget::kPlanar422, "RGBToYUV422P",
   "[ERROR] Unsupported RGBToYUV422P(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in RGBTOYUV422P."},
  {81, 0x2B0, false, {}, YuvTarget::kYuyv, "mf_QenN_RGBToYUYV_Quant_OpEnv_U8_NEON",
   "[ERROR] Unsupported RGBTOYUYV(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in RGBTOYUYV."},
};
// clang-format on

constexpr const PlainConversion& plainConversionOf(int code) {
  for (const PlainConversion& row : kPlainConversions) {
    if (row.code == code) return row;
  }
  return kPlainConversions[0];
}

Result forwardPlainConversion(const PlainConversion& row, int32_t channelOrder,
                              const LayerView& op);

// NV21 to RGB, the one kind with a float output: a failure's last line names the path.
Result mf_QenN_NV21ToRGB_OpEnv_forward(const LayerView& op, int32_t channelOrder);

template <int Code>
struct QenN_PlainColorCpuEnv {
  static constexpr const PlainConversion& kConversion = plainConversionOf(Code);
  static_assert(kConversion.code == Code);
  static constexpr ClassId kClassId = kConversion.envId;
  using Layer = ColorLayerOf<Code>;

  ClassTag tag;
  std::array<uint32_t, 8> reserved{};

  static Result forward(const Op<Layer>& op) {
    if constexpr (Code == 38) {
      return mf_QenN_NV21ToRGB_OpEnv_forward(op, op.layer.params().channelOrder);
    }
    return forwardPlainConversion(kConversion, op.layer.params().channelOrder, op);
  }
};

}  // namespace zephyl::nn
