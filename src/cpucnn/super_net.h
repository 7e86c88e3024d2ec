// The CPU CNN engine: a small float inference engine that runs on the caller's thread. A super net
// is an array of independent nets, each built from a model (see model_format.h). Failures are
// logged at info priority under the tag "Dravik:".
#pragma once

#include <cstdint>

namespace zephyl::cpucnn {

inline constexpr int kMaxNetImages = 6;   // inputs, or outputs, of one net
inline constexpr int kImgNameBytes = 20;  // with the terminating zero

// Above 0xFFFF the low half is the caller's layout and the high half the planes made of it.
enum DravikPixelFormat : uint32_t {
  Dravik_PIXEL_RGB = 1,
  Dravik_PIXEL_BGR = 2,
  Dravik_PIXEL_GRAY = 4,
  Dravik_PIXEL_RGBA = 8,
  Dravik_PIXEL_R_G_B = 16,  // planar, bytes or floats; the others are interleaved bytes
  Dravik_PIXEL_BGR2RGB = 0x10002,
  Dravik_PIXEL_GRAY2RGB = 0x10004,
  Dravik_PIXEL_RGBA2RGB = 0x10008,
  Dravik_PIXEL_RGB2BGR = 0x20001,
  Dravik_PIXEL_GRAY2BGR = 0x20004,
  Dravik_PIXEL_RGBA2BGR = 0x20008,
  Dravik_PIXEL_RGB2GRAY = 0x40001,
  Dravik_PIXEL_BGR2GRAY = 0x40002,
  Dravik_PIXEL_RGBA2GRAY = 0x40008,
};

enum DravikDataType : uint32_t { kDataU8 = 1, kDataF32 = 116 };

// How many mean and scale values there are. All three are stored; only the first can be run.
enum DravikMeanNormShape : int32_t { kPerChannel = 0, kPerPixel = 1, kPerElement = 2 };

// How one input of a net is turned into its first feature map: (pixel - mean) * scale.
struct DravikInpImgDesc {
  uint32_t iStructSize;  // not read
  char szImgName[kImgNameBytes];
  int32_t iMeanFlag;  // 1: subtract pfMeanData
  int32_t iNormFlag;  // 1: multiply by pfNormData
  uint32_t uiReserved;
  int32_t enMeanNormShape;  // a DravikMeanNormShape
  uint32_t enPixelFormat;   // a DravikPixelFormat
  uint32_t uiGap;
  const float* pfMeanData;  // both are copied at creation
  const float* pfNormData;
};

// One net to build. The engine keeps none of the pointers.
struct DravikSuperNetInfo {
  uint32_t iStructSize;  // not read
  int32_t iInpImgNum;
  int32_t iProtoLen;  // floats at pfProto
  int32_t iParamLen;  // bytes at pvdParam
  const float* pfProto;
  const uint8_t* pvdParam;
  DravikInpImgDesc astInpImg[kMaxNetImages];
};
static_assert(sizeof(DravikSuperNetInfo) == 416);

// An image of the caller's. An input has no gaps, whatever its pitches say, and iImgChnl is its
// bytes per pixel when it is interleaved; an output is always planes of floats.
struct DravikImgDesc {
  uint32_t iStructSize;  // not read
  uint32_t enDataType;   // a DravikDataType
  char szImgName[kImgNameBytes];
  int32_t iImgChnl;
  int32_t iImgHgt;
  int32_t iImgWth;
  int32_t iLinePitch;   // floats
  int32_t iPlanePitch;  // floats
  void* pvdData;        // an input's is only read
};

// One run of one net. Every output of the net must be asked for.
struct DravikNetInferInfo {
  uint32_t iStructSize;  // not read
  int32_t iInpImgNum;
  int32_t iOutImgNum;
  DravikImgDesc astInpImg[kMaxNetImages];
  DravikImgDesc astOutImg[kMaxNetImages];
  uint32_t iFwdArg;  // handed to every layer
};

struct PST_DravikNET;

// An array of netCount nets, one for each of `info`; null, with nothing left behind, if any fails.
PST_DravikNET** dvSuperNetCreate(int32_t netCount, const DravikSuperNetInfo* info);

// Runs every net once, also after a failure. The result is the OR of their codes, 0 for success.
uint32_t dvSuperNetForward(PST_DravikNET** nets, int32_t netCount, const DravikNetInferInfo* info);

void dvSuperNetRelease(int32_t netCount, PST_DravikNET** nets);

}  // namespace zephyl::cpucnn
