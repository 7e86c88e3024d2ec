/*
 * Checks a sub-model blob once, up front, and hands out a view of its parts, so that later reads
 * of entries and names need no bounds checks of their own. The remaining functions are plain
 * mappings from the blob's level or the device options to the numbers each runtime expects.
 */
#include "nn/ops/quant/external_blob.h"

#include <algorithm>
#include <cstring>

namespace zephyl::nn {
namespace {

constexpr size_t kEntriesAt = sizeof(QenN_ExtModelBlob);

// A text that ends inside `bytes` from `offset` on, and inside `field` bytes when given.
bool terminates(std::span<const std::byte> bytes, size_t offset, size_t field) {
  if (offset >= bytes.size()) return false;
  const size_t end = std::min(bytes.size(), offset + field);
  return std::find(bytes.begin() + offset, bytes.begin() + end, std::byte{0}) !=
         bytes.begin() + end;
}

constexpr std::array<uint32_t, 7> kSnpeCodes = {1, 2, 5, 3, 6, 7, 8};
constexpr int32_t kLastKnownIndex = 10;

}  // namespace

// Copied out bytewise because the blob need not be aligned for the struct. The index must be below
// inputCount + outputCount.
QenN_ExtTensorEntry BlobView::entry(uint32_t index) const {
  QenN_ExtTensorEntry made;
  std::memcpy(&made, entries.data() + size_t{index} * sizeof made, sizeof made);
  return made;
}

// The header is a copy, but entries and model point into `bytes`, which must outlive the view.
std::optional<BlobView> readBlob(std::span<const std::byte> bytes) {
  BlobView view{};
  if (bytes.size() < kEntriesAt) return std::nullopt;
  std::memcpy(&view.header, bytes.data(), sizeof view.header);
  const QenN_ExtModelBlob& header = view.header;
  if (header.header < QenN_ExtModelBlob::kLeastHeader ||
      header.magic != QenN_ExtModelBlob::kMagic) {
    return std::nullopt;
  }
  // The sum is widened to 64 bits so that large counts cannot wrap past the check below. Two
  // inputs and one output need 384 bytes after the 124-byte header.
  const uint64_t entryBytes =
      (uint64_t{header.inputCount} + header.outputCount) * sizeof(QenN_ExtTensorEntry);
  if (entryBytes > bytes.size() - kEntriesAt || header.modelOffset > bytes.size()) {
    return std::nullopt;
  }
  view.entries = bytes.subspan(kEntriesAt, entryBytes);
  view.model = bytes.subspan(header.modelOffset);

  // Every name is read as a zero-terminated text.
  if (!terminates(bytes, offsetof(QenN_ExtModelBlob, sessionName), bytes.size()) ||
      !terminates(bytes, offsetof(QenN_ExtModelBlob, modelName), sizeof header.modelName)) {
    return std::nullopt;
  }
  const uint32_t count = header.inputCount + header.outputCount;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t name =
        kEntriesAt + size_t{i} * sizeof(QenN_ExtTensorEntry) + offsetof(QenN_ExtTensorEntry, name);
    if (!terminates(bytes, name, sizeof(QenN_ExtTensorEntry::name))) return std::nullopt;
  }
  return view;
}

uint32_t snpeRuntimeCode(const RuntimeOptions& options) {
  if (!options.present) return 1;
  if (options.runtimeIndex < kSnpeCodes.size()) return kSnpeCodes[options.runtimeIndex];
  // Indexes 7 to 10 give 1 and 11 gives 0; the signed comparison also gives 1 to values with the
  // top bit set.
  return static_cast<int32_t>(options.runtimeIndex) <= kLastKnownIndex ? 1 : 0;
}

std::array<uint32_t, 2> snapComputePair(uint32_t level) {
  // Level 5 counts as 1 and gives {2, 3}, which leaves only level 0 for the default.
  switch (level >= 4 ? 1 : level) {
    case 1:
      return {2, 3};
    case 2:
      return {1, 0};
    case 3:
      return {0, 0};
    default:
      return {3, 3};
  }
}

uint32_t snapExecutionMode(const RuntimeOptions& options) {
  if (!options.present) return kExecutionModeUnset;
  switch (options.runtimeIndex) {
    case 0:
    case 1:
      return 0;
    case 2:
    case 3:
    case 4:
      return 1;
    case 5:
    case 6:
      return 2;
    default:
      return kExecutionModeUnset;
  }
}

}  // namespace zephyl::nn
