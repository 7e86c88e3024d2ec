// CPU OpEnvs that crop a camera image, resize or turn it, and convert it to planar RGB in one
// pass. Each is a row of kCropConversions over the one sampler (crop_sampler.h).
#pragma once

#include <array>
#include <cstddef>

#include "nn/core/op_env_class.h"
#include "nn/core/scratch.h"
#include "nn/core/stored.h"
#include "nn/ops/color/color_layers.h"
#include "nn/ops/color/yuv_planes.h"

namespace zephyl::nn {

struct CropConversion {
  int code;
  ClassId envId;
  color::YuvKind source;
  bool rotates;
  const char* name;       // for messages
  const char* floatText;  // a float input
  Result floatResult;
  const char* typeText;  // another input type: 2
};

// clang-format off
inline constexpr CropConversion kCropConversions[] = {
  {89, 0x2DF, color::YuvKind::kSemiPlanar, false, "mf_QenN_Crop_NV21ToRGB_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_NV21ToRGB_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_NV21TORGB_Resize_Neon_forward."},
  {73, 0x28D, color::YuvKind::kYv12, false, "mf_QenN_Crop_YV12ToRGB_Resize_OpEnv_U8_Neon",
   "[ERROR] Unsupported Data Type (FLOAT) in Crop_YV12ToRGB_Resize.", Result::kBadArgument,
   "[ERROR] Wrong input data type in Crop_YV12ToRGB_Resize_Neon_forward."},
  {83, 0x2B5, color::YuvKind::kI420, false, "mf_QenN_Crop_I420ToRGB_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsuuprted Crop_I420TORGB_Resize (FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_I420ToRGB_Resize_Neon_forward."},
  {91, 0x2E2, color::YuvKind::kPlanar422, false, "mf_QenN_Crop_YUV422PToRGB_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_YUV422PToRGB_Resize(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YUV422PTORGB_Resize."},
  {93, 0x2E4, color::YuvKind::kYuyv, false, "mf_QenN_Crop_YUYVToRGB_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_YUYVToRGB_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YUYVTORGB_Resize."},
  {90, 0x2E0, color::YuvKind::kSemiPlanar, true, "mf_QenN_Crop_NV21ToRGB_Rotate_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_NV21ToRGB_Rotate_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_NV21TORGB_Rotate_Resize_Neon_forward."},
  {88, 0x2E1, color::YuvKind::kYv12, true, "mf_QenN_Crop_YV12ToRGB_Rotate_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_YV12ToRGB_Rotate_Resize(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YV12TORGB_Rotate_Resize_Neon_forward."},
  {101, 0x2E6, color::YuvKind::kI420, true, "mf_QenN_Crop_I420ToRGB_Rotate_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_I420ToRGB_Rotate_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_I420TORGB_Rotate_Resize."},
  {92, 0x2E3, color::YuvKind::kPlanar422, true, "mf_QenN_Crop_YUV422PToRGB_Rotate_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_YUV422PToRGB_Rotate_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YUV422PTORGB_Rotate_Resize."},
  {94, 0x2E5, color::YuvKind::kYuyv, true, "mf_QenN_Crop_YUYVToRGB_Rotate_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupported Crop_YUYVToRGB_Rotate_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YUYVTORGB_Rotate_Resize."},
};
// clang-format on

constexpr const CropConversion& cropConversionOf(int code) {
  for (const CropConversion& row : kCropConversions) {
    if (row.code == code) return row;
  }
  return kCropConversions[0];
}

// The bilinear tables: one tap for each output column, then one for each output row.
size_t cropTableBytes(const Dims& output);

// `tables` may be null when the mode needs none.
Result forwardCrop(const CropConversion& row, const QenN_CropResizeParams& params,
                   const LayerView& op, void* tables);
Result forwardRotate(const CropConversion& row, const QenN_RotateParams& params,
                     const LayerView& op);

// Crop and resize: the tables live in the workspace.
template <int Code>
struct QenN_CropColorCpuEnv {
  static constexpr const CropConversion& kConversion = cropConversionOf(Code);
  static_assert(kConversion.code == Code && !kConversion.rotates);
  static constexpr ClassId kClassId = kConversion.envId;
  using Layer = ColorLayerOf<Code>;

  ClassTag tag;
  WorkspaceOffset scratch;
  std::array<uint32_t, 8> reserved{};

  Result forward(const Op<Layer>& op) const {
    void* tables = workspaceScratch(op.net, scratch, cropTableBytes(op.output().dims));
    return forwardCrop(kConversion, op.layer.params(), op, tables);
  }
};

// Crop, turn and resize: no scratch.
template <int Code>
struct QenN_RotateColorCpuEnv {
  static constexpr const CropConversion& kConversion = cropConversionOf(Code);
  static_assert(kConversion.code == Code && kConversion.rotates);
  static constexpr ClassId kClassId = kConversion.envId;
  using Layer = ColorLayerOf<Code>;

  ClassTag tag;
  std::array<uint32_t, Code == 90 ? 9 : 8> reserved{};

  static Result forward(const Op<Layer>& op) {
    return forwardRotate(kConversion, op.layer.params(), op);
  }
};

}  // namespace zephyl::nn
