// Records that a caller owns and lends to a net. The engine keeps their addresses, never copies.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/stored.h"

namespace zephyl::nn {

// The short form of the option block. kRuntimeChooses leaves an index to the runtime.
struct QenN_DeviceOption {
  static constexpr uint32_t kRuntimeChooses = 0xFFFFFFFFU;

  uint32_t size;
  uint32_t mode;
  uint32_t runtimeIndex;
  uint32_t deviceIndex;
};
static_assert(sizeof(QenN_DeviceOption) == 16);

struct QenN_OptionBlock {
  QenN_DeviceOption head;
  std::array<uint32_t, 2> reserved;
  uint32_t runFlag;  // a GPU net refuses to run while it is set
  uint32_t padding;
  std::array<uint8_t, 32> bits;
};
static_assert(sizeof(QenN_OptionBlock) == 64);
QENN_ASSERT_OFFSET(QenN_OptionBlock, runFlag, 24);
QENN_ASSERT_OFFSET(QenN_OptionBlock, bits, 32);

// Whether a caller's block asks a net not to run. The short form ends before the run flag, and
// its size word says so; nothing past its 16 bytes is read.
inline bool asksNotToRun(const QenN_OptionBlock* option) {
  return option != nullptr && option->head.size >= sizeof(QenN_OptionBlock) && option->runFlag != 0;
}

// The head of a block that a GPU net mirrors on its device, `byteCount` bytes from its start.
struct QenN_ExternalBuffer {
  std::array<uint32_t, 10> head;
  uint32_t byteCount;
  std::array<uint32_t, 2> reserved11;
  uint32_t enableFlags;  // bit 0: mirror the block
  uint32_t modeFlags;    // bit 0: external mode 0
  std::array<uint32_t, 3> reserved15;
  uint32_t deviceSlotOffset;  // bytes from the record's start to the pointer to the device buffer
};
QENN_ASSERT_OFFSET(QenN_ExternalBuffer, byteCount, 40);
QENN_ASSERT_OFFSET(QenN_ExternalBuffer, enableFlags, 52);
QENN_ASSERT_OFFSET(QenN_ExternalBuffer, modeFlags, 56);
QENN_ASSERT_OFFSET(QenN_ExternalBuffer, deviceSlotOffset, 72);

}  // namespace zephyl::nn
