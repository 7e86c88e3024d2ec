// The sub-model that an external sub-net layer carries in its first param, and the choices that
// the runtimes make from it and from the create call's device options.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zephyl::nn {

struct QenN_ExtModelBlob {
  static constexpr uint32_t kMagic = 0x41514353;
  static constexpr uint32_t kLeastHeader = 769 * 16;

  uint32_t header;  // at least kLeastHeader
  uint32_t magic;
  uint32_t level;  // 4 and above count as 1
  char sessionName[4];
  uint32_t inputCount;
  uint32_t outputCount;
  char modelName[96];
  uint32_t modelOffset;  // the runtime's model runs from here to the blob's end
};
static_assert(sizeof(QenN_ExtModelBlob) == 124);
static_assert(offsetof(QenN_ExtModelBlob, inputCount) == 16);
static_assert(offsetof(QenN_ExtModelBlob, modelName) == 24);
static_assert(offsetof(QenN_ExtModelBlob, modelOffset) == 120);

// One of the sub-net's tensors, inputs first.
struct QenN_ExtTensorEntry {
  std::array<uint32_t, 5> reserved;
  uint32_t type;
  std::array<uint32_t, 4> shape;  // batch, height, width, channels
  char name[88];
};
static_assert(sizeof(QenN_ExtTensorEntry) == 128);
static_assert(offsetof(QenN_ExtTensorEntry, type) == 20);
static_assert(offsetof(QenN_ExtTensorEntry, shape) == 24);
static_assert(offsetof(QenN_ExtTensorEntry, name) == 40);

// A blob that holds everything it names: its header, all entries, the model's offset and every
// name's terminating zero lie inside its bytes.
struct BlobView {
  QenN_ExtModelBlob header;
  std::span<const std::byte> entries;  // 128 bytes each
  std::span<const std::byte> model;

  QenN_ExtTensorEntry entry(uint32_t index) const;
  uint32_t level() const { return header.level >= 4 ? 1 : header.level; }
};

// None for a blob that is short, has a small header word or a wrong magic, or names something
// outside itself.
std::optional<BlobView> readBlob(std::span<const std::byte> bytes);

// The device options as the runtimes read them: present when the block is at least 16 bytes.
struct RuntimeOptions {
  bool present = false;
  uint32_t mode = 0;          // word 1
  uint32_t runtimeIndex = 0;  // word 2
};

// The first runtime's code for a runtime index.
uint32_t snpeRuntimeCode(const RuntimeOptions& options);

// The second runtime's compute pair for a blob's level, and its execution mode (3: not set).
std::array<uint32_t, 2> snapComputePair(uint32_t level);
inline constexpr uint32_t kExecutionModeUnset = 3;
uint32_t snapExecutionMode(const RuntimeOptions& options);

}  // namespace zephyl::nn
