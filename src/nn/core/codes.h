// The numbers by which stored nets name element types, devices, layouts and operator kinds.
// An image may hold any value, so a switch over one of these always needs its default.
#pragma once

#include <cstdint>

namespace zephyl::nn {

enum class QenN_DataType : uint32_t {
  kNone = 0,
  kFloat32 = 20,
  kFloat16 = 34,
  kUint8 = 49,
  kInt32 = 68,
  kUint16 = 82,
  kOpaque16 = 98,  // the two opaque types only pass through the OpenCL Output operator
  kOpaque32 = 116,
};

// Bytes per element: the low four bits of the code.
constexpr int elementSize(QenN_DataType type) {
  return static_cast<int>(static_cast<uint32_t>(type) & 15U);
}

enum class QenN_DeviceCode : uint32_t {
  kNone = 0,
  kCpu = 2,
  kOpenCl = 3,
  kHexagonDsp = 4,
  kMediaTekVpu = 6,
  kVulkan = 13,
};

// The element order of a tensor or of a caller's buffer.
enum class Layout : uint32_t {
  kNchw = 0,
  kWeights = 1,  // two-dimensional on a GPU: one row for each N
  kVector = 2,   // one value per channel; a plain buffer on a GPU
  kMatrix = 3,
  kNhwc = 4,
  kDeconvWeights = 15,
  kNv21 = 16,  // luma plane, then V, U pairs at half height
  kNv12 = 17,  // the same with U, V pairs
  kNcdhw = 18,
  kNdhwc = 19,
  kWeights3d = 20,
  kYv12 = 23,
  kI420 = 24,
  kYuv422Planar = 25,
  kYuyv = 26,
  kPacked1x1 = 35,  // 35 to 38: weights packed for one cached CPU convolution kernel
  kPacked3x3S1 = 36,
  kPacked3x3S2 = 37,
  kPackedWinograd = 38,
  kPlaneY = 39,
  kPlaneU = 40,
  kPlaneV = 41,
  kPlaneUv = 42,
  kPlaneVu = 43,
  kUyvy = 46,
};

constexpr bool isFiveDimensional(Layout layout) {
  return layout == Layout::kNcdhw || layout == Layout::kNdhwc;
}

// The operator kind of a layer class, 0 to 130. A kind is named here when code first needs it.
enum class QenN_LayerCode : uint32_t {
  kOutput = 0,
  kInput = 1,
  kConvolution = 2,
  kPooling = 3,
  kRelu = 4,
  kInnerProduct = 5,
  kSoftmax = 6,
  kPermute = 7,
  kFlatten = 8,
  kConcat = 9,
  kReshape = 10,
  kSigmoid = 11,
  kNoShape12 = 12,
  kDequantize = 13,
  kIdentityCopy = 14,
  kEltwise = 15,
  kPrelu = 16,
  kSlice = 17,
  kShuffleChannel = 18,
  kUpsample = 19,
  kPriorBox = 20,
  kDeconvolution = 21,
  kResizeBilinear = 23,
  kUnaryInplace24 = 24,
  kScale = 25,
  kPad = 26,
  kTranspose = 27,
  kDepthToSpace = 28,
  kSpaceToDepth = 29,
  kShapeFromParams30 = 30,
  kUnary31 = 31,
  kShapeFromParams32 = 32,
  kResizeNearest = 33,
  kRelu6 = 34,
  kInstanceNorm = 35,
  kReduction = 36,
  kNormalize = 37,
  kUnary5d39 = 39,
  kShuffleChannelConcat = 40,
  kUnnormalize = 41,
  kTanh = 43,
  kClamp = 44,
  kUnpooling = 45,
  kMath = 46,
  kGroupNorm = 47,
  kTile = 48,
  kUnary49 = 49,
  kAxpy = 50,
  kDetectionOutput = 51,
  kHardSwish = 52,
  kUnary53 = 53,
  kTernary54 = 54,
  kFloatOnly55 = 55,
  kUpsample3d = 56,
  kConv3d = 57,
  kConstExpand = 58,
  kEqualSelect = 59,
  kChannelMaxMask = 60,
  kStridedSlice = 61,
  kUnary5d62 = 62,
  kNormalizeNN = 63,
  kExternalSubnet = 64,
  kPooling3d = 65,
  kFixPoint = 66,
  kUnfixPoint = 67,
  kPad4D = 68,
  kCrop = 69,
  kDataTypeConvert = 70,
  kUnary5d72 = 72,
  kSetWidth82 = 82,
  kSetHw84 = 84,
  kBatchToSpace = 86,
  kSpaceToBatch = 87,
  kMatMul = 102,
  kBinary103 = 103,
  kArgmax = 104,
  kInstanceNormMad = 105,
  kUnary5d106 = 106,
  kGridSample = 107,
  kArgmin = 108,
  kElu = 109,
  kBinary110 = 110,
  kGather = 111,
  kSplit2 = 112,
  kBinaryParamC113 = 113,
  kDualOutput114 = 114,
  kUnary5d115 = 115,
  kHardSigmoid = 116,
  kUnary5d127 = 127,
  kNary128 = 128,
  kUnfold = 129,
  kInverse = 130,
};

// The stored number of a code, for messages and kernel arguments.
template <class Code>
constexpr int32_t toInt(Code code) {
  return static_cast<int32_t>(code);
}

}  // namespace zephyl::nn
