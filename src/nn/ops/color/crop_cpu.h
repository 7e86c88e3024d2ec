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
  // A selector it cannot take: the first line, under the per-batch routine's name (%d the order,
  // or for NV21 turns the chroma's layout code), then the routine's own line.
  const char* routine;
  const char* orderText;
  // The forward's line after a failed conversion names this function.
  const char* failure;
  // A resize mode it cannot take, where it has a text of its own; else the order lines.
  const char* modeText = nullptr;
  Result modeResult = Result::kUnsupported;
};

// clang-format off
inline constexpr CropConversion kCropConversions[] = {
  {89, 0x2DF, color::YuvKind::kSemiPlanar, false, "mf_QenN_Crop_NV21ToRGB_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_NV21TORGB_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_NV21TORGB_Resize_Neon_forward.",
   "mf_QenN_Crop_NV21ToRGB_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupported Channel Order in Crop_NV21ToRGB_Resize_U8.",
   "mf_QenN_Crop_NV21ToRGB_Resize_U8_NEON",
   "[ERRO] Unsupported Resize Mode in Crop_NV21TORGB_Resize(U8_NEON).", Result::kBadArgument},
  {73, 0x28D, color::YuvKind::kYv12, false, "mf_QenN_Crop_YV12ToRGB_Resize_OpEnv_U8_Neon",
   "[ERROR] Unsupported Data Type (FLOAT) in Crop_YV12ToRGB_Resize.", Result::kBadArgument,
   "[ERROR] Wrong input data type in Crop_YV12ToRGB_Resize_Neon_forward.",
   "mf_QenN_Crop_YV12ToRGB_Resize_Neon_Quant_Inferface",
   "[LOG] Unsupported Channel Order in Crop_YV12ToRGB_Resize_U8.",
   "mf_QenN_Crop_YV12ToRGB_Resize_OpEnv_U8_Neon"},
  {83, 0x2B5, color::YuvKind::kI420, false, "mf_QenN_Crop_I420ToRGB_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsuuprted Crop_I420TORGB_Resize (FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_I420ToRGB_Resize_Neon_forward.",
   "mf_QenN_Crop_I420ToRGB_Resize_Neon_Quant_Inferface",
   "[LOG] Unsupported Channel Order in Crop_I420ToRGB_Resize_U8.",
   "mf_QenN_Crop_I420ToRGB_Resize_OpEnv_U8_NEON"},
  {91, 0x2E2, color::YuvKind::kPlanar422, false, "mf_QenN_Crop_YUV422PToRGB_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_YUV422PToRGB_Resize(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YUV422PTORGB_Resize.",
   "mf_QenN_Crop_YUV422PToRGB_Resize_Neon_Quant_Inferface",
   "[LOG] Unsupported Channel Order in Crop_YUV422PToRGB_Resize_U8.",
   "mf_QenN_Crop_YUV422PToRGB_Resize_U8_NEON",
   "[ERROR] Unspported Resize Mode in Crop_YUV422PToRGB_Resize(U8_NEON).", Result::kUnsupported},
  {93, 0x2E4, color::YuvKind::kYuyv, false, "mf_QenN_Crop_YUYVToRGB_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_YUYVToRGB_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YUYVTORGB_Resize.",
   "mf_QenN_Crop_YUYVToRGB_Resize_Neon_Quant_Inferface",
   "[LOG] Unsupported Channel Order in Crop_YUYVToRGB_Resize_U8.",
   "mf_QenN_Crop_YUYVToRGB_Resize_U8_NEON"},
  {90, 0x2E0, color::YuvKind::kSemiPlanar, true, "mf_QenN_Crop_NV21ToRGB_Rotate_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_NV21ToRGB_Rotate_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_NV21TORGB_Rotate_Resize_Neon_forward.",
   "mf_QenN_Crop_NV21ToRGB_Rotate_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupperted DataLayout(%d) in Crop_NV21TORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
   "mf_QenN_Crop_NV21ToRGB_Rotate_Resize_U8_NEON"},
  {88, 0x2E1, color::YuvKind::kYv12, true, "mf_QenN_Crop_YV12ToRGB_Rotate_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_YV12ToRGB_Rotate_Resize(FL)", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YV12TORGB_Rotate_Resize_Neon_forward.",
   "mf_QenN_Crop_YV12ToRGB_Rotate_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupperted Channel Order (%d) in Crop_YV12TORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
   "mf_QenN_Crop_YV12ToRGB_Rotate_Resize_U8_NEON"},
  {101, 0x2E6, color::YuvKind::kI420, true, "mf_QenN_Crop_I420ToRGB_Rotate_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_I420ToRGB_Rotate_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_I420TORGB_Rotate_Resize.",
   "mf_QenN_Crop_I420ToRGB_Rotate_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupperted Channel Order (%d) in Crop_I420TORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
   "mf_QenN_Crop_I420ToRGB_Rotate_Resize_U8_NEON"},
  {92, 0x2E3, color::YuvKind::kPlanar422, true, "mf_QenN_Crop_YUV422PToRGB_Rotate_Resize_U8_NEON",
   "[ERROR] Unsupported Crop_YUV422PToRGB_Rotate_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YUV422PTORGB_Rotate_Resize.",
   "mf_QenN_Crop_YUV422PToRGB_Rotate_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupperted Channel Order (%d) in Crop_YUV422PTORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
   "mf_QenN_Crop_YUV422PToRGB_Rotate_Resize_U8_NEON"},
  {94, 0x2E5, color::YuvKind::kYuyv, true, "mf_QenN_Crop_YUYVToRGB_Rotate_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupported Crop_YUYVToRGB_Rotate_Resize(FL).", Result::kUnsupported,
   "[ERROR] Wrong input data type in Crop_YUYVTORGB_Rotate_Resize.",
   "mf_QenN_Crop_YUYVToRGB_Rotate_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupperted Channel Order (%d) in Crop_YUYVTORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
   "mf_QenN_Crop_YUYVToRGB_Rotate_Resize_U8_NEON"},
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

// The tables in the workspace, or null when none were planned, which only the bilinear mode
// refuses. kBadArgument when they would share memory with the layer's input or output.
Result cropTables(const LayerView& op, WorkspaceOffset scratch, void*& tables);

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
    void* tables = nullptr;
    QENN_TRY(cropTables(op, scratch, tables));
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

// What the operators that keep their planes' meaning (I444, gray, planes as they are) do.
enum class PlaneWork : uint8_t {
  kNv21ToI444,  // nearest only; chroma of the pixel's own pair
  kUyvyToI444,  // nearest only
  kCropPlanes,  // the input's planes, resized
  kTurnPlanes,  // the input's planes, turned: three truncated, or one rounded (8 or 16 bits)
  kRgbToGray,   // turned RGB planes to one gray plane
  kLumaToGray,  // turned first plane
  kYuyvToGray,  // turned luma of packed rows
};

struct PlaneConversion {
  int code;
  ClassId envId;
  PlaneWork work;
  const char* name;
  const char* floatText;  // a float input: 101
  const char* typeText;   // another input type: 2
  // The forward's line after a failed conversion names this function, where it has one.
  const char* failure = nullptr;
};

// clang-format off
inline constexpr PlaneConversion kPlaneConversions[] = {
  {119, 0x3E0, PlaneWork::kNv21ToI444, "mf_QenN_Crop_NV21ToI444_Resize_Neon_Quant_Inferface",
   "[Error] Unsupported data type (%d) in crop_nv21toi444_resize\n",
   "[Error] Unsupported data type (%d) in crop_nv21toi444_resize\n"},
  // Any input type but bytes: 2, naming the type.
  {121, 0x3DF, PlaneWork::kUyvyToI444, "mf_QenN_Crop_UYVYToI444_Resize_OpEnv_U8_Neon",
   "[ERROR] Unsupported data type (%d) in mf_QenN_Crop_UYVYToI444_Resize_Quant_OpEnv_Neon_forward\n",
   "[ERROR] Unsupported data type (%d) in mf_QenN_Crop_UYVYToI444_Resize_Quant_OpEnv_Neon_forward\n",
   "mf_QenN_Crop_UYVYToI444_Resize_OpEnv_U8_Neon"},
  {74, 0x2A9, PlaneWork::kCropPlanes, "mf_QenN_Crop_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupported Crop_Resize(FL)", "[ERROR] Wrong input data type in Crop_Resize_Neon_forward.",
   "mf_QenN_Crop_Resize_Quant_OpEnv_U8_NEON"},
  {85, 0x2BC, PlaneWork::kTurnPlanes, "Crop_Rotate_Resize",
   "[ERROR] Unsupported Crop_Rotate_Resize(FL)",
   "[ERROR] Wrong input data type in Crop_Rotate_Resize_Neon_forward."},
  {98, 0x2E7, PlaneWork::kRgbToGray, "mf_QenN_Crop_RGBToGray_Rotate_Resize_Neon_Quant_Inferface",
   "[ERROR] Unsupported Crop_RGBToGray_Rotate_Resize(FL).",
   "[ERROR] Wrong input data type in Crop_RGBToGray_Rotate_Resize.",
   "mf_QenN_Crop_RGBToGray_Rotate_Resize_U8_NEON"},
  {99, 0x2E8, PlaneWork::kLumaToGray, "Crop_YPlaneToGray_Rotate_Resize",
   "[ERROR] Unsupported Crop_YPlaneToGray_Rotate_Resize(FL).",
   "[ERROR] Wrong input data type in Crop_YPlaneToGray_Rotate_Resize."},
  {100, 0x2E9, PlaneWork::kYuyvToGray, "Crop_YUYVToGray_Rotate_Resize",
   "[ERROR] Unsupported Crop_YUYVToGray_Rotate_Resize(FL_C).",
   "[ERROR] Wrong input data type in Crop_YUYVTOGray_Rotate_Resize."},
};
// clang-format on

constexpr const PlaneConversion& planeConversionOf(int code) {
  for (const PlaneConversion& row : kPlaneConversions) {
    if (row.code == code) return row;
  }
  return kPlaneConversions[0];
}

Result forwardPlaneCrop(const PlaneConversion& row, const QenN_CropResizePlanesParams& params,
                        const LayerView& op, void* tables);
// NV21 to planes Y, U, V: a failure's last line names the conversion.
Result mf_QenN_Crop_NV21ToI444_Resize_OpEnv_forward(const QenN_CropResizePlanesParams& params,
                                                    const LayerView& op);
Result forwardPlaneRotate(const PlaneConversion& row, const QenN_RotateParams& params,
                          const LayerView& op);

template <int Code>
struct QenN_PlaneCropCpuEnv {
  static constexpr const PlaneConversion& kConversion = planeConversionOf(Code);
  static_assert(kConversion.code == Code);
  static constexpr ClassId kClassId = kConversion.envId;
  using Layer = ColorLayerOf<Code>;

  ClassTag tag;
  WorkspaceOffset scratch;  // bilinear tables of Crop_Resize; the I444 kinds sample by nearest
  std::array<uint32_t, 8> reserved{};

  Result forward(const Op<Layer>& op) const {
    void* tables = nullptr;
    QENN_TRY(cropTables(op, scratch, tables));
    if constexpr (Code == 119) {
      return mf_QenN_Crop_NV21ToI444_Resize_OpEnv_forward(op.layer.params(), op);
    }
    return forwardPlaneCrop(kConversion, op.layer.params(), op, tables);
  }
};

template <int Code>
struct QenN_PlaneRotateCpuEnv {
  static constexpr const PlaneConversion& kConversion = planeConversionOf(Code);
  static_assert(kConversion.code == Code);
  static constexpr ClassId kClassId = kConversion.envId;
  using Layer = ColorLayerOf<Code>;

  ClassTag tag;
  std::array<uint32_t, Code == 85 ? 9 : 8> reserved{};

  static Result forward(const Op<Layer>& op) {
    return forwardPlaneRotate(kConversion, op.layer.params(), op);
  }
};

}  // namespace zephyl::nn
