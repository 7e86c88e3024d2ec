// The engine's records inside a net: images, parameter vectors, layers and the net itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cpucnn/model_format.h"
#include "cpucnn/super_net.h"
#include "platform/android_log.h"

#define DV_LOG(...) __android_log_print(ANDROID_LOG_INFO, "Dravik:", __VA_ARGS__)

namespace zephyl::cpucnn {

// Engine result codes.
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kErrAlloc = 4098;
inline constexpr uint32_t kErrLayer = 4100;
inline constexpr uint32_t kErrFirstLayer = 4101;
inline constexpr uint32_t kErrUnknownType = 4102;
inline constexpr uint32_t kErrPlacement = 4103;
inline constexpr uint32_t kErrNoBuffer = 4104;
inline constexpr uint32_t kErrOutput = 4105;
inline constexpr uint32_t kErrParam = 4106;
inline constexpr uint32_t kErrThrow = 4113;
inline constexpr uint32_t kErrProposalCounts = 884;
inline constexpr uint32_t kErrPlatform = 0xFFFFFFFF;

// Planes start 16-byte aligned: a plane holds H x W floats rounded up to a multiple of 4.
inline constexpr int roundUp4(int n) { return (n + 3) & ~3; }

// A feature map: iImgChnl planes of iImgPitch floats, each H rows of W floats with no gap.
struct DravikImg {
  int32_t iImgDim;  // 3: C x H x W; 1: a vector of iImgWth values
  uint32_t uiImgID;
  int32_t iImgChnl;
  int32_t iImgHgt;
  int32_t iImgWth;
  int32_t iImgPitch;
  float* pfImgData;

  float* plane(int c) const { return pfImgData + static_cast<ptrdiff_t>(c) * iImgPitch; }
  int64_t planeSize() const { return int64_t{iImgHgt} * iImgWth; }
};

struct DravikVect {
  int32_t iVectLenth;
  float* pfVectData;
};

// A layer's padding: amounts, 0 constant or 1 replicated border, 1 = pad through a bordered copy.
struct DravikPad {
  int32_t iPadTop;
  int32_t iPadBottom;
  int32_t iPadLeft;
  int32_t iPadRight;
  uint32_t enPadType;
  int32_t enPadTerm;
  float fPadValue;
};
static_assert(sizeof(DravikPad) == 28);

struct LayerType;

// One layer: its model fields as read from the proto (integers converted, floats bit for bit),
// its image records, and its parameter vectors in the blob's order.
struct DravikLayer {
  static constexpr int kMaxFields = 17;
  static constexpr int kMaxVects = 3;

  const LayerType* type = nullptr;  // null: a slot whose record was never read
  uint32_t iLayerType = 0;          // the record tag
  int32_t iLayerIdx = 0;
  int32_t iOutPlace = 0;  // 1: the output is another image than the input
  int32_t iFramework = 0;
  uint32_t iFwdArg = 0;
  int32_t fieldCount = 0;
  uint32_t words[kMaxFields] = {};
  std::vector<DravikImg> in;
  std::vector<DravikImg> out;
  DravikVect vect[kMaxVects] = {};  // weights first, where a layer has them
  int32_t iKnlMatHgt = 0;
  int32_t iKnlMatWth = 0;
  uint32_t tempImgId = 0;  // a temporary the pond reserved for the layer, 0 for none
  int32_t tempChnl = 0, tempHgt = 0, tempWth = 0;
  DravikInpImgDesc inputDesc{};                // the input layer's creation description, copied
  const DravikImgDesc* callerImage = nullptr;  // the input layer's image of this run

  int32_t i(int index) const { return static_cast<int32_t>(words[index]); }
  float f(int index) const {
    float value;
    std::memcpy(&value, &words[index], sizeof value);
    return value;
  }
  // The fields as a record of 32-bit members in proto order.
  template <typename Fields>
  Fields fields() const {
    static_assert(sizeof(Fields) <= sizeof words);
    Fields result;
    std::memcpy(&result, words, sizeof result);
    return result;
  }
};

struct DravikImgNameID {
  uint32_t uiImgID;
  char szImgName[kImgNameBytes];
};

struct DravikPondImg {
  int32_t iAlign;
  int32_t iSlot;
  int64_t iByteSize;
  int32_t iInUse;
  void* pvdImgData;
};

struct PST_DravikNET {
  int32_t iLayerNum = 0;
  int32_t iLayerInitNum = 0;
  int32_t iFwdCount = 0;
  int32_t iNetOutImgFound = 0;
  std::vector<DravikImgNameID> inputNames;
  std::vector<DravikImgNameID> outputNames;
  std::vector<DravikImg> NetOutImgArray;
  int32_t iHdr[4] = {};
  int32_t iPlatform = 0;
  int32_t iFramework = 0;
  std::vector<DravikPondImg> pond;
  std::vector<DravikLayer> layers;
  float* pvdParamBuffer = nullptr;
  int64_t paramBytes = 0;

  PST_DravikNET() = default;
  PST_DravikNET(const PST_DravikNET&) = delete;
  PST_DravikNET& operator=(const PST_DravikNET&) = delete;
  ~PST_DravikNET();
};

// The first id whose name equals `name`, as its image number; 0xFFFFFFFF when none does.
uint32_t dvGetImgIDByName(const char* name, const std::vector<DravikImgNameID>& map);

}  // namespace zephyl::cpucnn
