// The engine's model: a proto of float32 values that hold integer codes, and a parameter blob of
// the layers' learned data. The proto is a header, one record per layer (a tag, the type's fields
// and its tensor entries) and a section of image names; the blob holds one block per layer that
// has parameters, in record order, with no header and no overall length.
#pragma once

#include <cstdint>

namespace zephyl::cpucnn {

inline constexpr int kHeaderValues = 7;  // framework, four copied integers, platform, layers
inline constexpr int kPlatform = 3;
inline constexpr uint32_t kTagBase = 0x5500;  // a record's tag is kTagBase + its type code
inline constexpr int kTypeCount = 29;         // codes 0..28; 15 and 22 have no layer
inline constexpr uint32_t kNameSectionTag = 0xAAAA;
inline constexpr int kTensorValues = 5;  // id, dimensions, channels, height, width
inline constexpr int kNameValues = 10;   // two characters a value

// Training frameworks; they differ in how pooling sizes round and in the deconvolution's weights.
inline constexpr int kFrameworkCaffe = 170;  // a stored 1 means this too
inline constexpr int kFrameworkTf = 17;
inline constexpr int kFrameworkTorch = 187;

// The id word of an image: its number, the pond slot (in the proto: read or written) and a role.
inline constexpr uint32_t kIdNumberMask = 0xFFF;
inline constexpr uint32_t kIdSlotShift = 12;
inline constexpr uint32_t kIdSlotMask = 0xFF000;
inline constexpr uint32_t kIdRoleShift = 20;
inline constexpr uint32_t kIdRoleMask = 0xF00000;
inline constexpr uint32_t kIdRead = 0x88;
inline constexpr uint32_t kIdWritten = 0x77;
inline constexpr uint32_t kRoleInner = 0;
inline constexpr uint32_t kRoleNetOutput = 7;
inline constexpr uint32_t kRoleNetInput = 8;

inline constexpr uint32_t imageId(uint32_t number, uint32_t slotOrMark, uint32_t role) {
  return (number & kIdNumberMask) | (slotOrMark << kIdSlotShift) | (role << kIdRoleShift);
}
inline constexpr uint32_t idNumber(uint32_t id) { return id & kIdNumberMask; }
inline constexpr uint32_t idSlot(uint32_t id) { return (id & kIdSlotMask) >> kIdSlotShift; }
inline constexpr uint32_t idRole(uint32_t id) { return (id & kIdRoleMask) >> kIdRoleShift; }

// The first word of a weight block.
inline constexpr uint32_t kWeightsFloat = 0;
inline constexpr uint32_t kWeightsHalf = 0x01306B47;  // any other non-zero word: quantised

enum LayerCode : int {
  kBN = 0,
  kConv = 1,
  kDropOut = 2,
  kEltwise = 3,
  kFC = 4,
  kLrn = 5,
  kPooling = 6,
  kRelu = 7,
  kSoftmax = 8,
  kDeconv = 9,
  kInpImg = 10,
  kConcat = 11,
  kScale = 12,
  kRoiPool = 13,
  kSigmoid = 14,
  kUpSample = 16,
  kSlice = 17,
  kNormalize = 18,
  kFlatten = 19,
  kDetectionOutput = 20,
  kReshape = 21,
  kPriorBox = 23,
  kShuffleChannel = 24,
  kUnpooling = 25,
  kPermute = 26,
  kResizeBilinear = 27,
  kProposal = 28,
};

inline constexpr uint32_t layerTag(LayerCode code) { return kTagBase + code; }

// Packs a name of at most 19 characters into ten proto values, two characters each.
inline constexpr uint32_t nameValue(const char* name, int index) {
  int length = 0;
  while (name[length] != 0) ++length;
  const int first = 2 * index;
  const uint32_t low = first < length ? static_cast<uint8_t>(name[first]) : 0;
  const uint32_t high = first + 1 < length ? static_cast<uint8_t>(name[first + 1]) : 0;
  return low | high << 8;
}

}  // namespace zephyl::cpucnn
