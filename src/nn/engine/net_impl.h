// The table through which the C interface reaches a device family. An empty slot is not offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nn/core/net.h"
#include "nn/core/result.h"

namespace zephyl::nn {

// The eight accessors of inputs, or of outputs. `index` counts the net's Input or Output layers.
struct IoSlots {
  void (*setData)(QenN_Net&, uint32_t index, void* data) = nullptr;
  void (*getData)(QenN_Net&, uint32_t index, QenN_Tensor** tensor) = nullptr;
  // A family whose shapes live elsewhere reports how passing them on went.
  Result (*setShape)(QenN_Net&, uint32_t index, const int32_t* dims) = nullptr;
  void (*setAlign)(QenN_Net&, uint32_t index, const int32_t* alignments) = nullptr;
  void (*setDataType)(QenN_Net&, uint32_t index, QenN_DataType) = nullptr;
  void (*setLayout)(QenN_Net&, uint32_t index, Layout) = nullptr;
  float (*getScale)(QenN_Net&, uint32_t index) = nullptr;
  uint32_t (*getZeroPoint)(QenN_Net&, uint32_t index) = nullptr;
};

// The blocks that a net is created from. They have been checked, and the header points at them.
struct CreateArguments {
  QenN_Net& net;
  uint32_t arenaSize;
  void* params;
  uint32_t paramSize;
  void* workspace;  // null when the net is to allocate its own
  uint32_t workspaceSize;
  const QenN_OptionBlock* option;
  // A family whose handle is not the image sets it here; otherwise the image is the handle.
  QenN_Net** handle = nullptr;
};

struct QenN_NetImpl {
  // A create that fails leaves nothing behind; the C interface then clears the caller's handle.
  Result (*create)(const CreateArguments&) = nullptr;
  Result (*forward)(QenN_Net&, const QenN_OptionBlock*) = nullptr;
  Result (*destroy)(QenN_Net&) = nullptr;
  IoSlots input{};
  IoSlots output{};
  Result (*reserved)(QenN_Net&, void* argument) = nullptr;
  Result (*createSelfAlloc)(const CreateArguments&) = nullptr;
  uint32_t (*getInputShape)(QenN_Net&, uint32_t index, int32_t* dims, uint32_t capacity) = nullptr;
  uint32_t (*getOutputShape)(QenN_Net&, uint32_t index, int32_t* dims, uint32_t capacity) = nullptr;
  uint64_t (*query)(const QenN_Net& header, uint32_t key) = nullptr;
  Result (*setParamById)(QenN_Net&, uint32_t id, const void* value, QenN_DataType) = nullptr;
  Result (*setExtBuffer)(QenN_Net&, QenN_ExternalBuffer*, void* argument) = nullptr;
  Result (*readExtBuffer)(QenN_Net&, void* buffer, void* argument) = nullptr;
  Result (*syncExtBuffer)(QenN_Net&) = nullptr;
  Result (*setExtMode)(QenN_Net&, uint32_t mode) = nullptr;
  Result (*setPartialRun)(QenN_Net&, const uint32_t* inputs, uint32_t inputCount,
                          const uint32_t* outputs, uint32_t outputCount) = nullptr;
  Result (*getVersion)(QenN_Version*) = nullptr;
};
static_assert(sizeof(QenN_NetImpl) == 31 * sizeof(void*));

// What every handle begins with, whatever its family: the C interface finds the family's table
// at the same place in each. A net run in this process is its image, whose header keeps the table
// there; the families that run their nets elsewhere put this head at the start of their own handle.
struct QenN_DispatchHead {
  uint64_t unused = 0;
  const QenN_NetImpl* impl = nullptr;
};
static_assert(sizeof(QenN_DispatchHead) == 16 && offsetof(QenN_DispatchHead, impl) == 8);
QENN_ASSERT_OFFSET(QenN_Net, impl, offsetof(QenN_DispatchHead, impl));

// The table of the family that a handle belongs to.
inline const QenN_NetImpl& familyOf(const QenN_Net* handle) {
  const QenN_NetImpl* impl = nullptr;
  std::memcpy(static_cast<void*>(&impl),
              reinterpret_cast<const std::byte*>(handle) + offsetof(QenN_DispatchHead, impl),
              sizeof impl);
  return *impl;
}

}  // namespace zephyl::nn
