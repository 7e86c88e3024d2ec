#include "nn/engine/hvx_external_buffer.h"

#include <cstring>
#include <optional>

#include "nn/core/half.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kItemCountWord = 16;
constexpr uint32_t kItemTableWord = 17;
constexpr uint32_t kCallerKindWord = 11;
constexpr uint32_t kCallerKind = 3;
constexpr uintptr_t kDataAlignment = 128;
constexpr uint32_t kFloat = 20, kHalf = 34, kQ8 = 49, kU16 = 82;
constexpr int64_t kGroup = 32;

constexpr int kOk = 0, kBadArgument = 2, kUnsupported = 101;

// A block of u32 words, read only inside its bounds when it has them.
class Words {
 public:
  Words(const std::byte* base, std::optional<size_t> size) : base_(base), size_(size) {}

  bool holds(uint64_t offset, uint64_t bytes) const {
    return !size_ || (offset <= *size_ && bytes <= *size_ - offset);
  }

  std::optional<uint32_t> word(uint64_t record, uint32_t index) const {
    const uint64_t at = record + 4 * uint64_t{index};
    if (!holds(at, 4)) return std::nullopt;
    uint32_t value = 0;
    std::memcpy(&value, base_ + at, sizeof value);
    return value;
  }

  // The data area of a record: at its offset from the block's start, rounded up to 128 bytes.
  std::optional<uint64_t> dataArea(uint64_t offset, uint64_t bytes) const {
    const auto start = reinterpret_cast<uintptr_t>(base_);
    const uint64_t aligned =
        (start + offset + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
    const uint64_t relative = aligned - start;
    if (offset > UINT64_MAX - kDataAlignment || !holds(relative, bytes)) return std::nullopt;
    return relative;
  }

  template <class T>
  T at(uint64_t offset, int64_t index) const {
    T value;
    std::memcpy(&value, base_ + offset + static_cast<uint64_t>(index) * sizeof(T), sizeof value);
    return value;
  }
  template <class T>
  void put(uint64_t offset, int64_t index, T value) const {
    std::memcpy(const_cast<std::byte*>(base_) + offset + static_cast<uint64_t>(index) * sizeof(T),
                &value, sizeof value);
  }

 private:
  const std::byte* base_;
  std::optional<size_t> size_;
};

float asFloat(uint32_t bits) {
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

struct Source {
  uint64_t data = 0;
  uint32_t type = 0;
  float scale = 0;
  int32_t zeroPoint = 0;
};

enum class Item { kConverted, kSkipped, kBad, kMismatch };

Item convertItem(const Words& x, const Words& b, uint64_t xItem, uint64_t bItem) {
  const auto n = x.word(xItem, 0);
  const auto nCaller = b.word(bItem, 0);
  const auto aRecord = x.word(xItem, 2);
  const auto sRecord = x.word(xItem, 3);
  if (!n || !aRecord || !sRecord) return Item::kBad;
  if (*n != *nCaller) return Item::kMismatch;

  const auto aData = x.word(*aRecord, 2), aType = x.word(*aRecord, 12);
  const auto aScale = x.word(*aRecord, 16), aZero = x.word(*aRecord, 17);
  const auto sData = x.word(*sRecord, 2), sScale = x.word(*sRecord, 16);
  if (!aData || !aType || !aScale || !aZero || !sData || !sScale) return Item::kBad;
  const uint32_t o1Record = *b.word(bItem, 2), o2Record = *b.word(bItem, 3);
  const uint32_t o1Type = *b.word(o1Record, 4), o2Type = *b.word(o2Record, 4);

  const bool sourceKnown = *aType == kQ8 || *aType == kU16;
  const bool sameOut = o1Type == o2Type && (o1Type == kHalf || o1Type == kFloat);
  if (!sourceKnown || !sameOut) return Item::kSkipped;

  // The second source is read a whole group of 32 at a time.
  const int64_t count = *n;
  const int64_t groups = (count + kGroup - 1) / kGroup;
  const auto a = x.dataArea(*aData, uint64_t{*n} * 2);
  const auto s = x.dataArea(*sData, static_cast<uint64_t>(groups * kGroup) * 4);
  if (!a || !s) return Item::kBad;
  const uint64_t o1 = *b.dataArea(*b.word(o1Record, 2), 0);
  const uint64_t o2 = *b.dataArea(*b.word(o2Record, 2), 0);

  const float sa = asFloat(*aScale);
  const float ss = asFloat(*sScale);
  const auto za = static_cast<int32_t>(*aZero);
  for (int64_t i = 0; i < count; ++i) {
    const uint16_t q = x.at<uint16_t>(*a, i);
    // 8-bit sources carry eight fraction bits in their 16, and are dequantised in double.
    const float first = *aType == kQ8
                            ? static_cast<float>((q / 256.0 - za) * static_cast<double>(sa))
                            : sa * (static_cast<float>(q) - static_cast<float>(za));
    const float second = 1.0F / (ss * x.at<float>(*s, hvxInterleavedIndex(i)));
    if (o1Type == kHalf) {
      b.put<uint16_t>(o1, i, floatToHalf(first));
      b.put<uint16_t>(o2, i, floatToHalf(second));
    } else {
      b.put<float>(o1, i, first);
      b.put<float>(o2, i, second);
    }
  }
  return Item::kConverted;
}

}  // namespace

int hvxConvertExternalItems(std::span<const std::byte> external, std::byte* caller) {
  const Words x(external.data(), external.size());
  const Words b(caller, std::nullopt);
  const auto count = x.word(0, kItemCountWord);
  const auto table = x.word(0, kItemTableWord);
  if (!count || !table) return kBadArgument;
  if (*count == 0 || *count != *b.word(0, kItemCountWord) ||
      *b.word(0, kCallerKindWord) != kCallerKind) {
    return kUnsupported;
  }
  if (!x.holds(*table, uint64_t{*count} * 4)) return kBadArgument;
  const uint32_t callerTable = *b.word(0, kItemTableWord);

  bool converted = false;
  for (uint32_t k = 0; k < *count; ++k) {
    switch (convertItem(x, b, *x.word(*table, k), *b.word(callerTable, k))) {
      case Item::kConverted:
        converted = true;
        break;
      case Item::kSkipped:
        break;
      case Item::kBad:
      case Item::kMismatch:
        return kBadArgument;
    }
  }
  return converted ? kOk : kUnsupported;
}

}  // namespace zephyl::nn
