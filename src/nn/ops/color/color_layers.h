// The layer classes of camera-image operators: YUV frames in, planar RGB, gray or I444 out (and a
// few the other way), often cropped, turned and resized on the way.
//
// Every class is a row of kColorLayerRows: its code, class id, stored size, parameter layout,
// the input forms it accepts and its shape rule. QenN_ColorLayer<row> turns a row into a class.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "nn/core/layer_class.h"

namespace zephyl::nn {

// The four parameter layouts that follow the layer header (byte 32). Zero is every default.

// Crop, then resize, into RGB planes in either order.
struct QenN_CropResizeParams {
  int32_t cropX = 0;  // in source pixels
  int32_t cropY = 0;  // in source rows
  int32_t cropHeight = 0;
  int32_t cropWidth = 0;
  int32_t channelOrder = 0;  // 0 planes R, G, B; 1 planes B, G, R
  int32_t resizeMode = 0;    // 0 bilinear, 1 nearest
  int32_t outWidth = 0;
  int32_t outHeight = 0;
};
static_assert(sizeof(QenN_CropResizeParams) == 32);

// Crop, then resize, of planes that keep their meaning (I444, or planes as they are).
struct QenN_CropResizePlanesParams {
  int32_t cropX = 0;
  int32_t cropY = 0;
  int32_t cropHeight = 0;
  int32_t cropWidth = 0;
  int32_t resizeMode = 0;
  int32_t outWidth = 0;
  int32_t outHeight = 0;
};
static_assert(sizeof(QenN_CropResizePlanesParams) == 28);

// Crop, turn and resize: the output centre lands on the source point, turned by `angle`.
struct QenN_RotateParams {
  std::array<uint32_t, 2> unused8{};
  int32_t cropHeight = 0;  // source rows that span the output height
  int32_t cropWidth = 0;   // source columns that span the output width
  int32_t angle = 0;       // whole degrees
  int32_t sourceX = 0;
  int32_t sourceY = 0;
  int32_t centreX = 0;
  int32_t centreY = 0;
  uint32_t unused17 = 0;
  float zoom = 0.0F;  // scales both source extents; 0 maps everything to one point
  int32_t outHeight = 0;
  int32_t outWidth = 0;
  int32_t channelOrder = 0;
};
static_assert(sizeof(QenN_RotateParams) == 56);

// A plain conversion: the order of the RGB planes, written or read.
struct QenN_PlainColorParams {
  int32_t channelOrder = 0;
};

// Classes whose words no operator reads.
struct QenN_UnreadColorParams {};

enum class ColorParamLayout : uint8_t { kCropResize, kCropResizePlanes, kRotate, kPlain, kUnread };

// The input lists a class accepts, besides a single tensor that holds the whole image.
enum class ColorInputs : uint8_t {
  kOne,         // one tensor only
  kSemiPlanar,  // or luma (39) and interleaved chroma (42 or 43)
  kPlanesYvu,   // or planes Y, V, U (39, 41, 40)
  kPlanesYuv,   // or planes Y, U, V (39, 40, 41)
};

// Where an output side comes from.
struct SideRule {
  enum Kind : uint8_t {
    kInput,            // the first input's side
    kHalfInput,        // its arithmetic half: packed rows count two bytes to a pixel
    kTwiceInput,       // packed output of two bytes to a pixel
    kLumaRows,         // one-channel semi-planar input: two thirds of its rows are luma
    kWord,             // parameter word `word`
    kWordWithinInput,  // the smaller of word `word` and the input's side, signed
  };
  Kind kind = kInput;
  int word = 0;
};

struct ColorLayerRow {
  std::string_view name;
  int code;
  ClassId classId;
  uint32_t objectSize;
  ColorParamLayout params;
  ColorInputs inputs;
  int channels;  // 0 keeps the first input's
  SideRule height;
  SideRule width;
};

namespace color_rows {
constexpr SideRule in{SideRule::kInput};
constexpr SideRule half{SideRule::kHalfInput};
constexpr SideRule twice{SideRule::kTwiceInput};
constexpr SideRule lumaRows{SideRule::kLumaRows};
constexpr SideRule word(int index) { return {SideRule::kWord, index}; }
constexpr SideRule within(int index) { return {SideRule::kWordWithinInput, index}; }

using enum ColorParamLayout;
using enum ColorInputs;

// clang-format off
inline constexpr ColorLayerRow kColorLayerRows[] = {
  // name                            code  id     size  params            inputs       C  H          W
  {"nv21_to_rgb",                     38, 0x0EF,  72, kPlain,           kSemiPlanar, 3, lumaRows,  in},
  {"rgb_to_nv21",                     42, 0x10F,  72, kPlain,           kOne,        2, in,        in},
  {"YV12ToRGB",                       71, 0x2CA,  68, kPlain,           kPlanesYvu,  3, in,        in},
  {"Crop_YV12ToRGB_Resize",           73, 0x28B,  96, kCropResize,      kPlanesYvu,  3, word(15),  word(14)},
  {"Crop_Resize",                     74, 0x28E,  92, kCropResizePlanes, kOne,       0, word(14),  word(13)},
  {"RGBToYV12",                       75, 0x290,  68, kPlain,           kOne,        2, in,        in},
  {"I420_to_rgb",                     76, 0x292,  68, kPlain,           kPlanesYuv,  3, in,        in},
  {"rgb_to_I420",                     77, 0x294,  68, kPlain,           kOne,        2, in,        in},
  {"YUV422PToRGB",                    78, 0x296,  68, kPlain,           kPlanesYuv,  3, in,        in},
  {"RGBToYUV422P",                    79, 0x298,  68, kPlain,           kOne,        2, in,        in},
  {"YUYVToRGB",                       80, 0x29A,  68, kPlain,           kOne,        3, in,        half},
  {"RGBToYUYV",                       81, 0x29C,  68, kPlain,           kOne,        1, in,        twice},
  {"Crop_I420ToRGB_Resize",           83, 0x2CB,  96, kCropResize,      kPlanesYuv,  3, word(15),  word(14)},
  {"Crop_Rotate_Resize",              85, 0x2B3, 116, kRotate,          kOne,        0, word(19),  word(20)},
  {"Crop_YV12ToRGB_Rotate_Resize",    88, 0x2C1, 120, kRotate,          kPlanesYvu,  3, word(19),  word(20)},
  {"Crop_NV21ToRGB_Resize",           89, 0x2C3,  96, kCropResize,      kSemiPlanar, 3, word(15),  word(14)},
  {"Crop_NV21ToRGB_Rotate_Resize",    90, 0x2C5, 120, kRotate,          kSemiPlanar, 3, word(19),  word(20)},
  {"Crop_YUV422PToRGB_Resize",        91, 0x2C7,  96, kCropResize,      kPlanesYuv,  3, word(15),  word(14)},
  {"Crop_YUV422PToRGB_Rotate_Resize", 92, 0x2CC, 120, kRotate,          kPlanesYuv,  3, word(19),  word(20)},
  {"Crop_YUYVToRGB_Resize",           93, 0x2CD,  96, kCropResize,      kOne,        3, word(15),  word(14)},
  {"Crop_YUYVToRGB_Rotate_Resize",    94, 0x2CE, 120, kRotate,          kOne,        3, word(19),  word(20)},
  {"to_one_channel_95",               95, 0x2CF,  68, kUnread,          kOne,        1, in,        in},
  {"to_one_channel_96",               96, 0x2D0,  64, kUnread,          kOne,        1, in,        in},
  {"packed422_to_gray_97",            97, 0x2D1,  64, kUnread,          kOne,        1, in,        half},
  {"Crop_RGBToGray_Rotate_Resize",    98, 0x2D2, 120, kRotate,          kOne,        1, word(19),  word(20)},
  {"Crop_YPlaneToGray_Rotate_Resize", 99, 0x2D4, 116, kRotate,          kOne,        1, word(19),  word(20)},
  {"Crop_YUYVToGray_Rotate_Resize",  100, 0x2D6, 116, kRotate,          kOne,        1, word(19),  word(20)},
  {"Crop_I420ToRGB_Rotate_Resize",   101, 0x2D8, 120, kRotate,          kPlanesYuv,  3, word(19),  word(20)},
  {"nv_to_rgb_117",                  117, 0x3D2,  64, kUnread,          kSemiPlanar, 3, lumaRows,  in},
  {"nv_crop_to_rgb_118",             118, 0x3D4,  80, kUnread,          kSemiPlanar, 3, within(10), within(11)},
  {"Crop_NV21ToI444_Resize",         119, 0x3D8,  92, kCropResizePlanes, kSemiPlanar, 3, word(14), word(13)},
  {"packed422_to_rgb_120",           120, 0x3DB,  64, kUnread,          kOne,        3, in,        half},
  {"Crop_UYVYToI444_Resize",         121, 0x3DC,  92, kCropResizePlanes, kOne,       3, word(14),  word(13)},
  {"packed422_to_gray_122",          122, 0x3E4,  64, kUnread,          kOne,        1, in,        half},
  {"to_gray_resize_123",             123, 0x3E2, 116, kRotate,          kOne,        1, word(19),  word(20)},
  {"packed422_to_rgb_124",           124, 0x3E6,  68, kUnread,          kOne,        3, in,        half},
  {"to_rgb_resize_125",              125, 0x3E9,  96, kCropResize,      kOne,        3, word(15),  word(14)},
  {"to_rgb_resize_126",              126, 0x3EC, 120, kRotate,          kOne,        3, word(19),  word(20)},
};
// clang-format on
}  // namespace color_rows

using color_rows::kColorLayerRows;
inline constexpr int kColorLayerCount = static_cast<int>(std::size(kColorLayerRows));

// The row of a layer code; the code must have one.
constexpr int colorRowOf(int code) {
  for (int row = 0; row < kColorLayerCount; ++row) {
    if (kColorLayerRows[row].code == code) return row;
  }
  return -1;
}

template <ColorParamLayout Layout>
struct ColorParamsOf {
  using Type = QenN_UnreadColorParams;
};
template <>
struct ColorParamsOf<ColorParamLayout::kCropResize> {
  using Type = QenN_CropResizeParams;
};
template <>
struct ColorParamsOf<ColorParamLayout::kCropResizePlanes> {
  using Type = QenN_CropResizePlanesParams;
};
template <>
struct ColorParamsOf<ColorParamLayout::kRotate> {
  using Type = QenN_RotateParams;
};
template <>
struct ColorParamsOf<ColorParamLayout::kPlain> {
  using Type = QenN_PlainColorParams;
};

// The shape rule of a row. `words` are the layer's words from 8 on.
Result colorShape(const ColorLayerRow& row, std::span<const int32_t> words, const LayerView& op);

template <int Row>
struct QenN_ColorLayer {
  static constexpr const ColorLayerRow& kRow = kColorLayerRows[Row];
  static constexpr ClassId kClassId = kRow.classId;
  static constexpr auto kCode = static_cast<QenN_LayerCode>(kRow.code);
  static constexpr Count kInputs = {1, kRow.inputs == ColorInputs::kOne          ? 1
                                       : kRow.inputs == ColorInputs::kSemiPlanar ? 2
                                                                                 : 3};
  static constexpr uint32_t kObjectSize = kRow.objectSize;
  using Params = typename ColorParamsOf<kRow.params>::Type;
  static constexpr size_t kParamBytes = std::is_empty_v<Params> ? 0 : sizeof(Params);
  static constexpr size_t kWords = (kObjectSize - sizeof(QenN_Layer)) / 4;

  QenN_Layer base;
  // The words in their stored form; params() names them.
  std::array<int32_t, kWords> words{};

  Params params() const {
    Params result{};
    if constexpr (kParamBytes > 0)
      std::memcpy(static_cast<void*>(&result), words.data(), kParamBytes);
    return result;
  }
  void setParams(const Params& value) {
    if constexpr (kParamBytes > 0)
      std::memcpy(words.data(), static_cast<const void*>(&value), kParamBytes);
  }

  Result inferShape(const LayerView& op) const { return colorShape(kRow, words, op); }
};

template <int Code>
using ColorLayerOf = QenN_ColorLayer<colorRowOf(Code)>;

}  // namespace zephyl::nn
